#pragma once

#include <QLatin1StringView>

// The ids of the tree's sections, each written once: the node type of a section's root, the id
// an entry of the stored section order ("treeOrder") carries, and the key of the section's title
// and show switch.
namespace SectionId {

inline constexpr QLatin1StringView favorites{"favorites"};
inline constexpr QLatin1StringView home{"home"};
inline constexpr QLatin1StringView hd{"hd"}; // hard drives
inline constexpr QLatin1StringView ed{"ed"}; // external drives
inline constexpr QLatin1StringView nd{"nd"}; // network shares
inline constexpr QLatin1StringView remote{"remote"};
inline constexpr QLatin1StringView icloud{"icloud"};
inline constexpr QLatin1StringView cs{"cs"}; // cloud storage
inline constexpr QLatin1StringView idevice{"idevice"};
inline constexpr QLatin1StringView recent{"recent"};
inline constexpr QLatin1StringView tags{"tags"};
inline constexpr QLatin1StringView ratings{"ratings"};
inline constexpr QLatin1StringView searches{"searches"};
inline constexpr QLatin1StringView trash{"trash"};

} // namespace SectionId
