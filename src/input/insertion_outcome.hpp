#pragma once
// How an insertion of text into another application ended.
#include <optional>
#include <string>

namespace ruva::input {

enum class InsertionStatus { Inserted, Dispatched, ClipboardOnly, Failed };

struct InsertionOutcome {
  InsertionStatus status = InsertionStatus::Failed;
  std::optional<std::string> user_message;  // for the user, when the insertion has something to say
};

}  // namespace ruva::input
