/*
 * Turns a typed request into a model request and routes the reply back through the owner's
 * callbacks, with SQL going to putSQL and failures to the status line.
 */
#include "VelmUI/AssistantPane/AssistantFlow.h"

#include "QueryTools/Assistant/AIMentions.h"
#include "VelmUI/Assistant/AISettings.h"

namespace velm::ui {

void AssistantFlow::ask(const std::string& request) {
    appendTranscript("You: " + request);
    const LLMProvider provider = storedLLMProvider();
    const std::string model = storedLLMModel(provider);
    setModelLabel(std::string(title(provider)) + " \u00b7 " + model);
    const auto mentioned = AssistantRequest::mentionedColumns(request, columns);
    const std::string context = AIMentions::context(request, mentioned);
    AssistantRequest::Prepared prepared = AssistantRequest::prepare(provider, model, currentSQL(), request, context);
    // This check must come before the draft is dereferenced below. Without a draft nothing is
    // sent, though the transcript and model label have already been updated.
    if (!prepared.draft) {
        setStatus(prepared.error);
        return;
    }
    setStatus(askingStatus(provider));
    AssistantRequest::send(std::move(*prepared.draft), provider, this,
                           [this](const AssistantReply& reply) { handleReply(reply); });
}

void AssistantFlow::handleReply(const AssistantReply& reply) {
    if (!reply.sql) {
        setStatus(reply.status);
        return;
    }
    putSQL(*reply.sql);
    appendTranscript("Assistant: The query is in the editor.");
    setStatus("Ready");
}

} // namespace velm::ui
