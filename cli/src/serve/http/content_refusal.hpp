// The refusal of content a route does not read: a chat part, a Messages
// block or a Responses item of a type this server has no use for. Such
// content is never dropped, since an answer given without it would mislead
// whoever trusts the answer; the refusal names the type and where it stood.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ardvex::http {

// "messages[i].content[j].type" and the like.
std::string content_type_place(std::string_view list, std::size_t i, std::string_view inner, std::size_t j);

// `place` (as content_type_place gives it) holds `type`; `accepted` lists
// what may stand there.
std::string unknown_content_type_refusal(std::string_view place, std::string_view type,
                                         std::string_view accepted);

}  // namespace ardvex::http
