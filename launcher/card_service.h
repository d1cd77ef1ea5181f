// A card service of our own for the memory-card manager: drafts of raw
// 131,072-byte PS1 card images, single saves as ".mcs" files (the save's
// directory frame followed by its blocks), and saves that write only after
// the draft is checked and backed up into two folders on two different
// local file systems.
//
// The host hands the launcher no card service; tests and fuzz targets take
// this table and pass it in themselves.
#pragma once

#include <cstddef>

#include "lodren_launcher.h"

inline constexpr std::size_t CARD_SERVICE_IMAGE_BYTES = 131072;
inline constexpr std::size_t CARD_SERVICE_BLOCK_BYTES = 8192;
inline constexpr std::size_t CARD_SERVICE_FRAME_BYTES = 128;

// The version-1 table. Backups are named "<card name>-<SHA-256 of the
// image>.mcd", so an identical version already there is read back and
// reused. A request whose revision is not the slot's current one is
// refused: the user decided on a draft that has changed since.
const LodrenCardService *card_service_table();
