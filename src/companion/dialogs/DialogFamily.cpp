#include "DialogFamily.h"

#include "DialogReads.h"

using namespace DialogReads;

const std::optional<QString> &DialogLook::identifier()
{
    if (!std::exchange(m_identifierRead, true))
        m_identifier = readString(window, AXAttribute::Identifier);
    return m_identifier;
}

std::optional<QString> DialogFamily::shownFolder(const AXElement &window) const
{
    // The desktop's layer reads each family's own way of showing it (a path bar, a box naming
    // the folder) and tells it as the window's document.
    return DialogReads::shownFolder(window);
}

void DialogFamily::prepare(const AXElement &, DialogForm, const AXElement &) { }

bool DialogFamily::mayDriveTo(const QString &folder, bool isFolder)
{
    if (isFolderText(folder) && isFolder)
        return true;
    debug(QStringLiteral("not driven: not told to be an existing folder: ") + folder);
    return false;
}
