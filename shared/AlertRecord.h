// The fields of the alert product's details record that the logging front
// end fills (SystemLogging.cpp): each field's offset and its room, up to the
// next field. The file-name field bounds the item names the scan DLLs keep
// for their alerts. Portable; constants only.
#pragma once

#include <cstdint>

namespace cvxalert {

struct Field {
    std::uint32_t offset, room;
};
inline constexpr Field kItem8Field = {8, 16};
inline constexpr Field kItem9Field = {24, 16};  // "4.0." and the item
inline constexpr Field kNumberField = {40, 4};
inline constexpr Field kItem2Field = {44, 96};
inline constexpr Field kDataField = {140, 1024};  // the data text, or item 1: the item's file name
inline constexpr Field kItem10Field = {1164, 128};
inline constexpr Field kItem0Field = {1292, 828};
inline constexpr Field kItem3Field = {2120, 256};
inline constexpr Field kItem4Field = {2376, 2048};
inline constexpr Field kItem5Field = {4424, 512};

// The longest file name the record keeps, without its NUL.
inline constexpr std::uint32_t kFileNameMax = kDataField.room - 1;

}  // namespace cvxalert
