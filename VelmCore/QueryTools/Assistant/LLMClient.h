#pragma once

#include "Base/Bytes.h"
#include "QueryTools/Assistant/LLMDraft.h"
#include "QueryTools/Assistant/LLMProvider.h"

#include <string>
#include <string_view>

namespace velm {

// Builds the assistant's request to a provider and reads the SQL back from its reply. Pure; no
// input or output. The SQL it returns only replaces editor text; nothing here runs it.
struct LLMClient {
    // The request that asks `provider` for one SQL query answering `instruction`. `model` is sent
    // as given unless it is blank (then the provider's default); `sql` is the editor's query and
    // `context` the schema lines of the mentions, each left out when blank.
    // Throws VelmError when the key or the instruction is blank, and the JSON library's error
    // when a text is not valid UTF-8.
    static LLMDraft editRequest(LLMProvider provider, std::string_view model, std::string_view apiKey,
                                std::string_view sql, std::string_view instruction, std::string_view context);

    // The SQL in a provider's reply body, code fences removed and trimmed (possibly empty).
    // Throws the JSON library's parse error for a body that is not a JSON object or array, and
    // VelmError when the reply holds no text where the provider puts it.
    static std::string editedSQL(const Bytes& body, LLMProvider provider);

    // Drops an opening code-fence line ("```sql") and a closing "```" line.
    static std::string sqlFromReply(std::string_view text);
};

} // namespace velm
