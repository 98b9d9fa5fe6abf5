#pragma once

// Reads an .xlsx workbook back from its XML, as the tests of the report
// check it: the cells of a sheet, and the parts themselves.

#include <QHash>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

namespace mirelo::test {

// One part of the zip file (unzip -p); empty when it is missing.
inline QByteArray xlsxPart(const QString &path, const QString &part)
{
    // A name, not a pattern: "[Content_Types].xml" has brackets.
    QString name = part;
    name.replace(QRegularExpression(QStringLiteral("([][*?\\\\])")), QStringLiteral("\\\\1"));
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, name});
    if (!unzip.waitForFinished(30000) || unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0)
        return {};
    return unzip.readAllStandardOutput();
}

// Text as spreadsheet programs read it from the XML: "_x000D_" is a CR.
inline QString xlsxText(QString text)
{
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QRegularExpressionMatch match;
    qsizetype from = 0;
    while ((match = escape.match(text, from)).hasMatch()) {
        const QChar c(char16_t(match.captured(1).toUShort(nullptr, 16)));
        text.replace(match.capturedStart(), match.capturedLength(), c);
        from = match.capturedStart() + 1;
    }
    return text;
}

// The column of a cell reference: "C12" -> 2.
inline int xlsxColumn(QStringView reference)
{
    int column = 0;
    for (const QChar c : reference) {
        if (!c.isUpper())
            break;
        column = column * 26 + (c.unicode() - 'A' + 1);
    }
    return column - 1;
}

// The parts of the zip file whose XML is not well-formed, each with the
// reader's error; empty when every part reads.
inline QStringList xlsxMalformedParts(const QString &path)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path});
    if (!unzip.waitForFinished(30000) || unzip.exitCode() != 0)
        return {QStringLiteral("not a zip file")};
    QStringList malformed;
    const QStringList parts = QString::fromUtf8(unzip.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (!part.endsWith(QStringLiteral(".xml")) && !part.endsWith(QStringLiteral(".rels")))
            continue;
        QXmlStreamReader xml(xlsxPart(path, part));
        while (!xml.atEnd())
            xml.readNext();
        if (xml.hasError())
            malformed << part + QStringLiteral(": ") + xml.errorString();
    }
    return malformed;
}

// The text of each cell of a sheet (the first by default), row by row (row
// 1 first); shared and inline strings resolved, numbers as written,
// formulas as "=" and their text. Missing cells are empty.
inline QList<QStringList> xlsxCells(const QString &path, int sheetNumber = 1)
{
    QStringList shared;
    QXmlStreamReader strings(xlsxPart(path, QStringLiteral("xl/sharedStrings.xml")));
    while (!strings.atEnd()) {
        strings.readNext();
        if (strings.isStartElement() && strings.name() == u"si")
            shared.append(QString());
        else if (strings.isStartElement() && strings.name() == u"t" && !shared.isEmpty())
            shared.last() += xlsxText(strings.readElementText());
    }

    QList<QStringList> rows;
    QXmlStreamReader sheet(xlsxPart(path, QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheetNumber)));
    QString type;
    int column = 0;
    while (!sheet.atEnd()) {
        sheet.readNext();
        if (!sheet.isStartElement())
            continue;
        if (sheet.name() == u"row") {
            rows.append(QStringList());
        } else if (sheet.name() == u"c" && !rows.isEmpty()) {
            type = sheet.attributes().value(QStringLiteral("t")).toString();
            column = xlsxColumn(sheet.attributes().value(QStringLiteral("r")));
            while (rows.last().size() <= column)
                rows.last().append(QString());
        } else if (sheet.name() == u"f" && !rows.isEmpty()) {
            rows.last()[column] = u'=' + sheet.readElementText();
        } else if (sheet.name() == u"v" && !rows.isEmpty()) {
            const QString value = sheet.readElementText();
            rows.last()[column] = type == u"s" ? shared.value(value.toInt()) : value;
        } else if (sheet.name() == u"t" && !rows.isEmpty()) {
            rows.last()[column] += xlsxText(sheet.readElementText());
        }
    }
    return rows;
}

// The formula of a cell ("A2") of a sheet, as it stands in the XML
// without its "="; empty when the cell has none.
inline QString xlsxFormula(const QString &path, const QString &cell, int sheetNumber = 1)
{
    QXmlStreamReader sheet(xlsxPart(path, QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheetNumber)));
    bool inCell = false;
    while (!sheet.atEnd()) {
        sheet.readNext();
        if (sheet.isStartElement() && sheet.name() == u"c")
            inCell = sheet.attributes().value(QStringLiteral("r")) == cell;
        else if (inCell && sheet.isStartElement() && sheet.name() == u"f")
            return sheet.readElementText();
    }
    return {};
}

} // namespace mirelo::test
