// The two forms every converter is tested in: its SSE2 kernels (where the build compiles them)
// and its plain rules, chosen through the switch in core for one test at a time.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "convert/core/cpu_blocks.h"
#include "tests/support/test_files.h"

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

// A test run in each form, in a working folder of its own.
class FormWorkDirTest : public WorkDirTest, public ::testing::WithParamInterface<Form> {
 protected:
  ScopedForm form_{GetParam()};
};

}  // namespace testing_support
