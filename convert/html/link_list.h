// Link targets (href of a tags) and image sources (src of img tags) of an HTML text, in document
// order, as a page of links or images (codes 351, 352) or as a plain list (353 to 356). Values
// are written as found; an empty value is never written.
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

// True when `value` ends in ".gif", ".jpg", ".jpeg" or ".png" (ASCII case ignored) after its
// last full stop.
bool HasImageExtension(const char* value);

// Text streams: -1 when a stream cannot be opened (FilterStatus -21 or -31), 1 after the
// conversion (FilterStatus 0).
std::int32_t ConvertLinkList(const char* inputName, const char* outputName, std::int32_t code);
