#pragma once

#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace mirelo {

// What a batch writes for each entry: the title, the keywords, the
// description, or all three.
enum class QueryCommand { Title, Keywords, Description, All };

// The commands by the names mirelo-batch takes and the history keeps.
inline constexpr std::array<std::pair<QueryCommand, const char16_t *>, 4> QueryCommandNames{{
        {QueryCommand::Title, u"title"},
        {QueryCommand::Keywords, u"keywords"},
        {QueryCommand::Description, u"description"},
        {QueryCommand::All, u"all"},
}};

inline QString commandName(QueryCommand command)
{
    for (const auto &[value, name] : QueryCommandNames) {
        if (value == command)
            return QString::fromUtf16(name);
    }
    return QStringLiteral("all");
}

inline std::optional<QueryCommand> parseCommand(const QString &name)
{
    for (const auto &[value, text] : QueryCommandNames) {
        if (name == QStringView(text))
            return value;
    }
    return std::nullopt;
}

} // namespace mirelo
