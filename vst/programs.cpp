// Programs: 32 live sets of the six values. Every parameter change is stored
// into the current program (setParameter), so switching away and back brings
// the edited values back.
#include <cstring>

#include "vst/sorvex.h"

// Numbers outside 0..31, negative ones included, select nothing.
void Sorvex::setProgram(int32_t program) {
  if (program < 0 || program >= kNumPrograms) return;
  curProgram = program;
  const SorvexProgram values = programs[static_cast<size_t>(program)];
  applyInOrder(values, [this](int32_t index, float value) { setParameter(index, value); });
}

// A name of up to 35 characters is kept whole; a longer one is cut to 34.
void Sorvex::setProgramName(char* name) {
  if (!name) return;
  char* stored = programs[static_cast<size_t>(curProgram)].name;
  const size_t length = strnlen(name, kMaxProgramName + 1);
  const size_t kept = length <= kMaxProgramName ? length : kMaxProgramName - 1;
  std::memcpy(stored, name, kept);
  stored[kept] = '\0';
}

void Sorvex::getProgramName(char* name) {
  if (!name) return;
  const char* stored = programs[static_cast<size_t>(curProgram)].name;
  std::memcpy(name, stored, std::strlen(stored) + 1);
}
