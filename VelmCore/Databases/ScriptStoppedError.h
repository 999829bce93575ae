#pragma once

#include "Base/VelmError.h"
#include "Model/QueryPage.h"

#include <string>
#include <utility>
#include <vector>

namespace velm {

// A script that stopped at a failing statement after the statements before it ran: the failure (its
// text, kind and whether the connection survived), with those statements' pages, which the caller
// keeps and shows beside the error.
class ScriptStoppedError : public VelmError {
public:
    ScriptStoppedError(const VelmError& failure, std::vector<QueryPage> completedPages)
        : VelmError(failure.kind(), failure.text(), failure.connectionSurvived()),
          completedPages_(std::move(completedPages)) {}

    const std::vector<QueryPage>& completedPages() const noexcept { return completedPages_; }

private:
    std::vector<QueryPage> completedPages_;
};

} // namespace velm
