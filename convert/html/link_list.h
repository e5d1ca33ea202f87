// Link targets (href of a tags) and image sources (src of img tags) of an HTML text, in document
// order, as a page of links or images (codes 351, 352) or as a plain list (353 to 356).
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/html/tag_entities.h"

// Where the attribute scanner stands; zero (Text, BeforeName) is the initial state. `inTag`
// is meaningful only in InTag.
enum class AttributeScanMode : std::uint8_t {
  Text = 0,
  Comment,
  InTag,
};
struct AttributeScanState {
  AttributeScanMode mode = AttributeScanMode::Text;
  TagScanState inTag = TagScanState::BeforeName;
};

// Size of the tag and attribute name buffers; longer names are cut and never match.
inline constexpr std::size_t kAttributeNameSize = 256;
// Size of the value buffer; a value never outgrows the line it was read from.
inline constexpr std::size_t kAttributeValueSize = 16384;

// Scans the zero-terminated line from `position` for the next attribute or text run. Returns the
// position to continue from, or nullptr when `position` is already at the terminating zero.
// On return: a tag's attribute (tag name, attribute name, value), or a text run (empty tag name,
// the text in `value`), or nothing of interest (empty attribute name). The attribute name and
// the value are cleared by every call; the tag name is kept across calls and lines until a new
// tag begins, a text run is handed back or the scan stops before a comment.
const unsigned char* NextAttribute(const unsigned char* position, char* tagName,
                                   char* attributeName, char* value, AttributeScanState& state);

// True when `value` ends in ".gif", ".jpg", ".jpeg" or ".png" (ASCII case ignored) after its
// last full stop.
bool HasImageExtension(const char* value);

// Text streams: -1 when a stream cannot be opened (FilterStatus -21 or -31), 1 after the
// conversion (FilterStatus 0).
std::int32_t ConvertLinkList(const char* inputName, const char* outputName, std::int32_t code);
