#pragma once

namespace mirelo {

// What a batch writes for each entry: the title, the keywords, the
// description, or all three.
enum class QueryCommand { Title, Keywords, Description, All };

} // namespace mirelo
