#pragma once

#include <QString>

// The names the accessibility layer speaks: attributes, roles, subroles, notifications and
// actions. Code names them through these constants, never as text, so that a misspelt name
// fails to compile; a new name is one line here. Each constant holds the name exactly as a
// backend answers or expects it.

namespace AXAttribute {
inline const QString Role = QStringLiteral("AXRole");
inline const QString Subrole = QStringLiteral("AXSubrole");
inline const QString Identifier = QStringLiteral("AXIdentifier");
inline const QString Title = QStringLiteral("AXTitle");
inline const QString Description = QStringLiteral("AXDescription");
inline const QString Value = QStringLiteral("AXValue");
// The selected text of a text field as a range (an empty range: the caret).
inline const QString SelectedTextRange = QStringLiteral("AXSelectedTextRange");
inline const QString Children = QStringLiteral("AXChildren");
inline const QString Windows = QStringLiteral("AXWindows");
inline const QString Parent = QStringLiteral("AXParent");
inline const QString Position = QStringLiteral("AXPosition");
inline const QString Size = QStringLiteral("AXSize");
inline const QString Frame = QStringLiteral("AXFrame");
inline const QString Focused = QStringLiteral("AXFocused");
inline const QString Enabled = QStringLiteral("AXEnabled");
// Whether a row or cell of a list is selected; written to select it (or to drop it from the
// selection).
inline const QString Selected = QStringLiteral("AXSelected");
// Whether the application keeps the element hidden, wherever its container is shown or laid out.
inline const QString Hidden = QStringLiteral("AXHidden");
inline const QString Minimized = QStringLiteral("AXMinimized");
inline const QString DefaultButton = QStringLiteral("AXDefaultButton");
inline const QString CancelButton = QStringLiteral("AXCancelButton");
inline const QString Document = QStringLiteral("AXDocument");
inline const QString URL = QStringLiteral("AXURL");
inline const QString FocusedUIElement = QStringLiteral("AXFocusedUIElement");
inline const QString FocusedWindow = QStringLiteral("AXFocusedWindow");
inline const QString FocusedApplication = QStringLiteral("AXFocusedApplication");

// The name of the toolkit that draws the element's application ("GTK", "gtk", "Qt"), as the
// desktop's accessibility layer tells it: one request, no check of the element first, asked once
// for the application's life.
inline const QString ToolkitName = QStringLiteral("AXToolkitName");
} // namespace AXAttribute

namespace AXRole {
inline const QString Application = QStringLiteral("AXApplication");
inline const QString SystemWide = QStringLiteral("AXSystemWide");
inline const QString Window = QStringLiteral("AXWindow");
inline const QString Sheet = QStringLiteral("AXSheet");
inline const QString Group = QStringLiteral("AXGroup");
inline const QString SplitGroup = QStringLiteral("AXSplitGroup");
inline const QString ScrollArea = QStringLiteral("AXScrollArea");
inline const QString ScrollBar = QStringLiteral("AXScrollBar");
inline const QString TabGroup = QStringLiteral("AXTabGroup");
inline const QString Toolbar = QStringLiteral("AXToolbar");
inline const QString Button = QStringLiteral("AXButton");
inline const QString PopUpButton = QStringLiteral("AXPopUpButton");
inline const QString CheckBox = QStringLiteral("AXCheckBox");
inline const QString RadioButton = QStringLiteral("AXRadioButton");
inline const QString ComboBox = QStringLiteral("AXComboBox");
inline const QString TextField = QStringLiteral("AXTextField");
inline const QString TextArea = QStringLiteral("AXTextArea");
inline const QString StaticText = QStringLiteral("AXStaticText");
inline const QString Heading = QStringLiteral("AXHeading");
inline const QString Link = QStringLiteral("AXLink");
inline const QString Image = QStringLiteral("AXImage");
inline const QString Slider = QStringLiteral("AXSlider");
inline const QString Incrementor = QStringLiteral("AXIncrementor");
inline const QString ProgressIndicator = QStringLiteral("AXProgressIndicator");
inline const QString Menu = QStringLiteral("AXMenu");
inline const QString MenuBar = QStringLiteral("AXMenuBar");
inline const QString MenuItem = QStringLiteral("AXMenuItem");
inline const QString Browser = QStringLiteral("AXBrowser");
inline const QString Outline = QStringLiteral("AXOutline");
inline const QString List = QStringLiteral("AXList");
inline const QString Table = QStringLiteral("AXTable");
inline const QString Row = QStringLiteral("AXRow");
inline const QString Cell = QStringLiteral("AXCell");
inline const QString Unknown = QStringLiteral("AXUnknown");
} // namespace AXRole

namespace AXSubrole {
inline const QString StandardWindow = QStringLiteral("AXStandardWindow");
inline const QString Dialog = QStringLiteral("AXDialog");
inline const QString Toggle = QStringLiteral("AXToggle");
inline const QString SecureTextField = QStringLiteral("AXSecureTextField");
} // namespace AXSubrole

namespace AXNotification {
inline const QString FocusedWindowChanged = QStringLiteral("AXFocusedWindowChanged");
inline const QString FocusedUIElementChanged = QStringLiteral("AXFocusedUIElementChanged");
inline const QString WindowCreated = QStringLiteral("AXWindowCreated");
inline const QString SheetCreated = QStringLiteral("AXSheetCreated");
inline const QString UIElementDestroyed = QStringLiteral("AXUIElementDestroyed");
inline const QString Moved = QStringLiteral("AXMoved");
inline const QString Resized = QStringLiteral("AXResized");
inline const QString WindowMiniaturized = QStringLiteral("AXWindowMiniaturized");
inline const QString TitleChanged = QStringLiteral("AXTitleChanged");
inline const QString ValueChanged = QStringLiteral("AXValueChanged");
inline const QString RowCountChanged = QStringLiteral("AXRowCountChanged");
inline const QString SelectedRowsChanged = QStringLiteral("AXSelectedRowsChanged");
inline const QString SelectedChildrenChanged = QStringLiteral("AXSelectedChildrenChanged");
} // namespace AXNotification

namespace AXAction {
inline const QString Press = QStringLiteral("AXPress");
// What pressing Return in a text field does.
inline const QString Confirm = QStringLiteral("AXConfirm");
} // namespace AXAction
