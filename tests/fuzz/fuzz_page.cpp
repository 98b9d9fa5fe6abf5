// Page analysis on any text: the input read as UTF-8, and the same bytes
// read as UTF-16 so that every BMP unit, lone surrogates too, comes in.
#include "analysis.h"
#include "fuzzcheck.h"
#include "pagetext.h"

#include <QStringList>

#include <cstdint>
#include <cstring>

using namespace mirelo;

namespace {

using namespace Qt::StringLiterals;

QString cutAtFirst(const QString &text, QChar c)
{
    const qsizetype at = text.indexOf(c);
    return at < 0 ? text : text.first(at);
}

// Piece 1 of text split at word, as the split gives it.
QString pieceOne(const QString &text, const QString &word)
{
    const QStringList pieces = text.split(word);
    return pieces.size() < 2 ? QString() : pieces.at(1);
}

QString valueByTheRule(const QString &piece, const QString &field)
{
    QString value = cutAtFirst(piece, u'>');
    for (const QString &word : {u"<"_s, u">"_s, u"meta"_s, u"name"_s, field, u"content"_s, u"="_s, u"\""_s,
                                u"/"_s, u"'"_s})
        value.remove(word);
    return value;
}

QString orNotFound(const QString &value)
{
    return isBlank(value) ? NotFoundText : value;
}

// The rule, step by step on the lower-cased page: every meta piece visited.
PageInfo byTheRule(const QString &page)
{
    const QString lower = lowerCased(page);
    if (isBlank(lower))
        return {NotFoundText, NotFoundText, NotFoundText};
    QString title = NotFoundText;
    if (lower.contains(u"title"_s)) {
        title = cutAtFirst(pieceOne(lower, u"title"_s), u'<');
        if (title.contains(u'>'))
            title = pieceOne(title, u">"_s);
        title = orNotFound(title);
    }
    QString keywords;
    QString description;
    for (const QString &piece : lower.split(u"meta"_s)) {
        if (piece.contains(u"keywords"_s) && keywords.isEmpty())
            keywords = valueByTheRule(piece, u"keywords"_s);
        else if (piece.contains(u"description"_s) && description.isEmpty())
            description = valueByTheRule(piece, u"description"_s);
        if (!keywords.isEmpty() && !description.isEmpty())
            break;
    }
    return {title, orNotFound(keywords), orNotFound(description)};
}

void analyse(const QString &page)
{
    FUZZ_CHECK(lowerCased(page).size() == page.size());

    const PageInfo info = analysePage(page);
    const PageInfo rule = byTheRule(page);
    FUZZ_CHECK(info.title == rule.title);
    FUZZ_CHECK(info.keywords == rule.keywords);
    FUZZ_CHECK(info.description == rule.description);
    for (const QString &field : {info.title, info.keywords, info.description})
        FUZZ_CHECK(field == NotFoundText || !isBlank(field));
    // The title is cut between markup signs; the meta values lose them.
    FUZZ_CHECK(!info.title.contains(u'<') && !info.title.contains(u'>'));
    for (const QString &value : {info.keywords, info.description}) {
        for (QChar removed : QStringView(u"<>=\"/'"))
            FUZZ_CHECK(!value.contains(removed));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    analyse(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));

    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, size_t(units.size()) * 2);
    analyse(units);
    return 0;
}
