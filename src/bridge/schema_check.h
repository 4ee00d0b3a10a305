#pragma once
// Checks JSON values against the bridge schema's types: the params of every request, and (when
// asked) every answer. The schema is the checked form codegen.mjs writes: a type is a tree of
// {"k": "prim" | "lit" | "ref" | "array" | "union" | "record" | "object", ...}.
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/result.h"

namespace qm {

// A request's params (an object) against the method's parameters: a missing required one, a
// wrong type, an unknown enum value or an unknown parameter fails, naming it.
Status checkParams(const nlohmann::json& schema, std::string_view method,
                   const nlohmann::json& params);
// A method's answer against its result type.
Status checkAnswer(const nlohmann::json& schema, std::string_view method,
                   const nlohmann::json& result);
// Any value against a type tree; `path` names the value in the message.
Status checkValue(const nlohmann::json& schema, const nlohmann::json& type,
                  const nlohmann::json& value, const std::string& path);

}  // namespace qm
