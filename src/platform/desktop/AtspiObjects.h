#pragma once

// libatspi first: its GLib headers must not see Qt's keyword macros.
#include <atspi/atspi.h>

#include <QString>
#include <QStringDecoder>

#include <memory>

// Owners for what libatspi hands out, shared by the AT-SPI backend and the dialog shapes it
// recognises: each release is written once, beside the call that hands the object over.

using AccPtr = std::shared_ptr<AtspiAccessible>;

// Takes over a reference the caller owns (libatspi's "transfer full").
inline AccPtr adopt(AtspiAccessible *acc)
{
    if (!acc)
        return {};
    return AccPtr(acc, [](AtspiAccessible *a) { g_object_unref(a); });
}

// Owns the GError a libatspi call may set.
struct GErrorBox
{
    GError *error = nullptr;
    GErrorBox() = default;
    GErrorBox(const GErrorBox &) = delete;
    GErrorBox &operator=(const GErrorBox &) = delete;
    ~GErrorBox()
    {
        if (error)
            g_error_free(error);
    }
    // For the next call: drops the error an earlier call left.
    GError **out()
    {
        if (error) {
            g_error_free(error);
            error = nullptr;
        }
        return &error;
    }
    explicit operator bool() const { return error != nullptr; }
};

// Takes over a string libatspi hands out; null reads as empty. A U+FEFF it begins with is a
// character of the text (a folder's name may begin with one), not a byte order mark to drop.
inline QString takeString(gchar *text)
{
    QString s =
        text ? QString(QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom)(text)) : QString();
    g_free(text);
    return s;
}

// The states of an element, read once for several checks.
struct StateSet
{
    AtspiStateSet *set = nullptr;
    explicit StateSet(AtspiAccessible *acc)
        : set(atspi_accessible_get_state_set(acc))
    {
    }
    StateSet(const StateSet &) = delete;
    StateSet &operator=(const StateSet &) = delete;
    ~StateSet()
    {
        if (set)
            g_object_unref(set);
    }
    bool has(AtspiStateType state) const { return set && atspi_state_set_contains(set, state); }
};

inline bool hasState(AtspiAccessible *acc, AtspiStateType state) { return StateSet(acc).has(state); }

// The name the toolkit of the element's application gives itself; empty when unreadable. The
// application answers for its toolkit, its windows may not: libatspi knows each element's
// application and keeps the name once read, so that this is no walk up the tree, and one
// request for the application's whole life.
inline QString toolkitNameOf(AtspiAccessible *acc)
{
    GErrorBox error;
    AtspiApplication *app = ATSPI_OBJECT(acc)->app;
    AccPtr application;
    if (app && app->root) {
        g_object_ref(app->root);
        application = adopt(app->root);
    } else {
        application = adopt(atspi_accessible_get_application(acc, error.out()));
    }
    return application ? takeString(atspi_accessible_get_toolkit_name(application.get(), error.out())) : QString();
}

// Elements below which no part of a file dialog lies (its path bar, fields, buttons): lists,
// menus, controls and texts.
inline bool holdsNoDialogParts(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
    case ATSPI_ROLE_TOOL_BAR:
    case ATSPI_ROLE_MENU_BAR:
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_SCROLL_BAR:
    case ATSPI_ROLE_PROGRESS_BAR: return true;
    default: return false;
    }
}
