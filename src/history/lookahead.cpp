#include "lookahead.h"

#include <algorithm>

namespace mirelo {

bool Lookahead::due(qsizetype asked, qsizetype next, qsizetype heldBytes)
{
    if (next <= asked)
        return true;
    return next <= asked + MaxAhead && heldBytes < MaxHeldBytes;
}

qsizetype Lookahead::pieceSize(qsizetype next, qsizetype recordBytes)
{
    const qsizetype byCount = std::clamp(next, FirstPiece, LargestPiece);
    if (recordBytes <= 0)
        return byCount;
    // A piece holds at most a quarter of the bytes allowed.
    return std::clamp(MaxHeldBytes / 4 / recordBytes, qsizetype(1), byCount);
}

qsizetype Lookahead::bytesOf(const PreviousRecord &record)
{
    constexpr qsizetype Fixed = 256; // the record, its strings' headers, its place in the table
    qsizetype units = record.title.size() + record.keywords.size() + record.description.size()
            + record.finalUrl.size() + record.error.size();
    for (const QStringList *list : {&record.problems, &record.scriptHosts}) {
        for (const QString &text : *list)
            units += text.size() + 16;
    }
    return Fixed + 2 * units;
}

} // namespace mirelo
