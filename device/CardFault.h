#pragma once
// What a failure met on the card says about the card (CardSession judges it),
// and the errno of the failed call, kept beside it for the log and for the
// system's wording of it: a program's verdict and a kernel's code are never
// one number.
#include <cstdint>

enum class CardFault : std::uint8_t {
    // Not the card's doing, or nothing more to say than the failed call's
    // errno (ENOSPC for a full card, a staged file missing, ...).
    None = 0,
    // The card has gone: pulled out, its file system or its disk no longer
    // there, whatever the failed call said.
    Removed,
    // It gave back other data than it accepted and flushed: no call failed.
    LostData,
    // It is mounted for another user: this one may not read or write it.
    AccessRefused,
    // It refuses writes (EROFS).
    ReadOnly,
    // A read or write of its medium failed (EIO, ...).
    MediumError,
};

struct CardFailure {
    CardFault fault = CardFault::None;
    // The errno of the call that failed; 0 when none did.
    int error = 0;

    bool operator==(const CardFailure&) const = default;
};
