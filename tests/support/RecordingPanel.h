#pragma once

#include "CompanionPanel.h"
#include "DialogNavigator.h"

#include <QList>
#include <QPair>

// A companion panel that records what the companion asks of it.
class RecordingPanel final : public CompanionPanel
{
public:
    struct Record
    {
        bool visible = false;
        int level = 0;
        int orderFronts = 0;
        int orderOuts = 0;
        QList<QRectF> placements;
        QList<quint32> orderedAbove;
        QList<QPair<QUrl, int>> reveals;
        QStringList statuses; // every text shown below the tree
        // Where the panels' choices go.
        DialogNavigator *navigator = nullptr;

        // The user picks `folder` in the panel: it goes to the navigator, as the program's panel
        // sends it.
        void choose(const QUrl &folder) const { navigator->navigateDialog(folder); }
    };

    explicit RecordingPanel(std::shared_ptr<Record> record)
        : m_record(std::move(record))
    {
    }

    // A factory whose panels all write into `record` (the navigator of their choices kept).
    static CompanionPanelFactory factory(const std::shared_ptr<Record> &record, int *made = nullptr)
    {
        return [record, made](DialogNavigator &navigator) -> std::unique_ptr<CompanionPanel> {
            if (made)
                ++*made;
            record->navigator = &navigator;
            return std::make_unique<RecordingPanel>(record);
        };
    }

    void orderFront() override
    {
        ++m_record->orderFronts;
        m_record->visible = true;
    }
    void orderOut() override
    {
        ++m_record->orderOuts;
        m_record->visible = false;
    }
    bool isVisible() const override { return m_record->visible; }
    int level() const override { return m_record->level; }
    void setLevel(int level) override { m_record->level = level; }
    void orderAbove(quint32 windowNumber) override { m_record->orderedAbove.append(windowNumber); }
    void placeBesideDialog(const QRectF &dialogFrame) override { m_record->placements.append(dialogFrame); }
    void revealInTree(const QUrl &folder, int tries) override { m_record->reveals.append({folder, tries}); }
    // Recorded as a reveal of no folder.
    void showNoFolder() override { m_record->reveals.append({QUrl(), 0}); }
    void showStatus(const QString &text) override { m_record->statuses.append(text); }

private:
    std::shared_ptr<Record> m_record;
};
