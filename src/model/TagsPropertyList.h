#pragma once

#include <QtGlobal>

// A tags attribute is a short list of short strings; anything larger is not one. The list's
// decoding and encoding are declared in DirItem.h (decodeTagsPropertyList and
// encodeTagsPropertyList) and kept apart in TagsPropertyList.cpp, which needs nothing else of
// the model, so the fuzz target builds it alone.
inline constexpr qsizetype maxTagsAttributeSize = 64 * 1024;
