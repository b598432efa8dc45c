#pragma once

#include <QString>

#include <optional>

// The first user-perceived character of `text` (one grapheme cluster: a letter with its
// combining marks, an emoji with its modifiers and joiners, a flag) as a text of its own;
// absent for an empty text.
std::optional<QString> firstCharacterText(const QString &text);
