#pragma once

#include "DirItem.h"

#include <QObject>
#include <QString>

// The shared view state of one companion tree. Every assignment to a published property is announced
// to its observers *before* the value changes ("...WillChange", with the new value) and again after
// it ("...Changed").
class States : public QObject
{
    Q_OBJECT

public:
    // Starts at the Home node (path of the tree's home folder, prefix "home:", name "Home", node
    // type "home", an empty child list) when "showHome" is on, else at a bare node for "/".
    explicit States(QObject *parent = nullptr);
    // Starts at the given node (tests, and owners that built the node themselves).
    explicit States(DirItemPtr currDir, QObject *parent = nullptr);

    DirItemPtr currDir() const { return m_currDir; }
    void setCurrDir(const DirItemPtr &dir);

    QString replacePath() const { return m_replacePath; }
    void setReplacePath(const QString &path);

    bool showAccessWarning() const { return m_showAccessWarning; }
    void setShowAccessWarning(bool show);

    // Plain field, not announced.
    bool didRequestMount = false;

signals:
    void currDirWillChange(const DirItemPtr &newValue);
    void currDirChanged();
    void replacePathWillChange(const QString &newValue);
    void replacePathChanged();
    void showAccessWarningWillChange(bool newValue);
    void showAccessWarningChanged();

private:
    DirItemPtr m_currDir;
    QString m_replacePath;
    bool m_showAccessWarning = false;
};
