#pragma once

#include "problems.h"

#include <QtGlobal>

namespace mirelo {

// How far ahead of the batch's turns the earlier records of its list are
// looked up: far enough that a turn seldom waits, never so far that the
// records held stand for a large part of the list, whatever their size.
// Counted by entries and by bytes alike.
struct Lookahead final
{
    static constexpr qsizetype FirstPiece = 16;     // entries in the first query
    static constexpr qsizetype LargestPiece = 1024; // and at most in one
    static constexpr qsizetype MaxAhead = 4 * LargestPiece; // entries beyond the turn
    static constexpr qsizetype MaxHeldBytes = 16 << 20;     // of records looked up, not yet asked for

    // Whether the piece that begins at entry next is to be looked up now:
    // the turn is at entry asked (-1 before the first) and heldBytes of
    // records wait for their turns. The turn's own entry always is.
    static bool due(qsizetype asked, qsizetype next, qsizetype heldBytes);
    // The entries of the piece that begins at next, for records of about
    // recordBytes each (0: not known yet): small at first, so that the first
    // turn waits for little; never more than the bytes allowed.
    static qsizetype pieceSize(qsizetype next, qsizetype recordBytes);
    // The memory a record takes, roughly: its texts and a fixed part.
    static qsizetype bytesOf(const PreviousRecord &record);
};

} // namespace mirelo
