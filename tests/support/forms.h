// The forms every converter is tested in: its kernels (where the build compiles them) and its
// plain rules, chosen through the switches in core for one test at a time. The kernels with an
// SSSE3 form are also tested in their SSE2 form, which processors without SSSE3 run.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "convert/core/cpu_blocks.h"
#include "tests/support/test_files.h"

namespace testing_support {

enum class Form { Blocks, Sse2Blocks, Plain };

inline const auto kBothForms = ::testing::Values(Form::Blocks, Form::Plain);
// For the converters whose kernels have an SSSE3 form beside the SSE2 one.
inline const auto kEveryForm = ::testing::Values(Form::Blocks, Form::Sse2Blocks, Form::Plain);

inline std::string FormName(const ::testing::TestParamInfo<Form>& info) {
  switch (info.param) {
    case Form::Blocks:
      return "Blocks";
    case Form::Sse2Blocks:
      return "Sse2Blocks";
    case Form::Plain:
      return "Plain";
  }
  return "";
}

// Runs the converters in `form` while it lives.
class ScopedForm {
 public:
  explicit ScopedForm(Form form) {
    ForcePlainRules(form == Form::Plain);
    ForceSse2Blocks(form == Form::Sse2Blocks);
  }
  ~ScopedForm() {
    ForcePlainRules(false);
    ForceSse2Blocks(false);
  }
  ScopedForm(const ScopedForm&) = delete;
  ScopedForm& operator=(const ScopedForm&) = delete;
};

// A test run in each form, in a working folder of its own.
class FormWorkDirTest : public WorkDirTest, public ::testing::WithParamInterface<Form> {
 protected:
  ScopedForm form_{GetParam()};
};

}  // namespace testing_support
