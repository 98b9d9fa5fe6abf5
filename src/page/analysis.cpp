#include "analysis.h"

#include "pagetext.h"

#include <algorithm>
#include <initializer_list>

namespace mirelo {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView Meta = u"meta";

// Between the first and second "title", before its first "<", then between
// the first and second ">" when there is one.
QStringView titleOf(QStringView page)
{
    const std::optional<QStringView> piece = secondPiece(page, u"title");
    if (!piece)
        return {};
    QStringView title = beforeFirst(*piece, u'<');
    const qsizetype close = title.indexOf(u'>');
    if (close >= 0)
        title = beforeFirst(title.sliced(close + 1), u'>');
    return title;
}

// The text of a meta piece before its first ">", stripped of the markup
// words one after the other, each in a single left-to-right pass.
QString metaValue(QStringView piece, QLatin1StringView field)
{
    QString value = beforeFirst(piece, u'>').toString();
    for (QLatin1StringView word : {"<"_L1, ">"_L1, "meta"_L1, "name"_L1, field, "content"_L1,
                                   "="_L1, "\""_L1, "/"_L1, "'"_L1})
        value.remove(word);
    return value;
}

// The first occurrence of a word at or after a position, remembered so that
// the page is searched only once from left to right however often it is asked.
class NextOccurrence final
{
public:
    NextOccurrence(QStringView text, QLatin1StringView word)
        : m_text(text), m_word(QString(word))
    {
    }

    qsizetype from(qsizetype position)
    {
        if (m_at == Unsearched || (m_at >= 0 && m_at < position))
            m_at = m_text.indexOf(m_word, position);
        return m_at;
    }

private:
    static constexpr qsizetype Unsearched = -2;
    QStringView m_text;
    QString m_word;
    qsizetype m_at = Unsearched;
};

struct MetaValues final
{
    QString keywords;
    QString description;
};

// Goes through the pieces of the page split at "meta". Only pieces holding a
// wanted word can change anything, so it jumps from one such piece to the
// next instead of visiting every piece. Neither word can overlap "meta", so a
// word found after a piece's start lies inside the piece when it starts
// before the piece's end.
MetaValues metaValues(QStringView page)
{
    constexpr auto Keywords = "keywords"_L1;
    constexpr auto Description = "description"_L1;
    NextOccurrence keywordsAt(page, Keywords);
    NextOccurrence descriptionAt(page, Description);
    MetaValues values;

    qsizetype cursor = 0; // start of the first piece not gone through yet
    while (cursor <= page.size()) {
        const bool wantKeywords = values.keywords.isEmpty();
        const bool wantDescription = values.description.isEmpty();
        const qsizetype keywords = wantKeywords ? keywordsAt.from(cursor) : -1;
        const qsizetype description = wantDescription ? descriptionAt.from(cursor) : -1;
        if (keywords < 0 && description < 0)
            break;
        const qsizetype hit = (keywords < 0 || description < 0) ? std::max(keywords, description)
                                                                  : std::min(keywords, description);

        const qsizetype lastMeta = page.sliced(cursor, hit - cursor).lastIndexOf(Meta);
        const qsizetype pieceStart = lastMeta < 0 ? cursor : cursor + lastMeta + Meta.size();

        // The piece ends at the next "meta", which may lie far down a long
        // page. Until the walk goes on, its end matters only as far as the
        // piece's first ">" (where the value ends) and the other word's place:
        // no "meta" before those leaves both as they are.
        const qsizetype other = std::max(keywords, description) == hit ? -1 : std::max(keywords, description);
        const qsizetype close = page.indexOf(u'>', pieceStart);
        const qsizetype searchedTo = close < 0 ? page.size()
                                               : std::min(page.size(), std::max({hit, close, other}) + Meta.size() - 1);
        const qsizetype metaAt = page.sliced(hit, searchedTo - hit).indexOf(Meta);
        const bool endKnown = metaAt >= 0 || searchedTo == page.size();
        qsizetype pieceEnd = metaAt >= 0 ? hit + metaAt : page.size();
        const QStringView piece = page.sliced(pieceStart, pieceEnd - pieceStart);

        if (keywords >= 0 && keywords < pieceEnd)
            values.keywords = metaValue(piece, Keywords);
        else if (description >= 0 && description < pieceEnd)
            values.description = metaValue(piece, Description);

        if (!values.keywords.isEmpty() && !values.description.isEmpty())
            break;
        if (!endKnown) {
            pieceEnd = page.indexOf(Meta, searchedTo - (Meta.size() - 1));
            if (pieceEnd < 0)
                pieceEnd = page.size();
        }
        cursor = pieceEnd + Meta.size();
    }
    return values;
}

QString orNotFound(QString value)
{
    return isBlank(value) ? NotFoundText : value;
}

} // namespace

PageInfo analysePage(QString page)
{
    lowerCaseInPlace(page); // a detached copy only when the caller keeps the page too
    const QString &lower = page;
    if (isBlank(lower))
        return {NotFoundText, NotFoundText, NotFoundText};

    MetaValues meta = metaValues(lower);
    return {orNotFound(titleOf(lower).toString()), orNotFound(std::move(meta.keywords)),
            orNotFound(std::move(meta.description))};
}

PageInfo get_all(const QString &Url, const PageFetch &GetCode)
{
    std::optional<QString> page = GetCode(Url);
    if (!page)
        return {FailedText, FailedText, FailedText};
    return analysePage(std::move(*page));
}

} // namespace mirelo
