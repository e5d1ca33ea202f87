// The two forms every converter is tested in: its SSE2 kernels (where the build compiles them)
// and its plain rules, chosen through the switch in core for one test at a time.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "convert/core/cpu_blocks.h"

namespace testing_support {

enum class Form { Blocks, Plain };

inline const auto kBothForms = ::testing::Values(Form::Blocks, Form::Plain);

inline std::string FormName(const ::testing::TestParamInfo<Form>& info) {
  return info.param == Form::Plain ? "Plain" : "Blocks";
}

// Runs the converters in `form` while it lives.
class ScopedForm {
 public:
  explicit ScopedForm(Form form) { ForcePlainRules(form == Form::Plain); }
  ~ScopedForm() { ForcePlainRules(false); }
  ScopedForm(const ScopedForm&) = delete;
  ScopedForm& operator=(const ScopedForm&) = delete;
};

}  // namespace testing_support
