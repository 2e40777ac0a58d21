// The factory presets as the root unit's program list, chosen through the
// program-change parameter.
#include "vst3/plugin.h"

namespace vst3edition {

// One unit, the root, with the program list of the factory presets.
const v3_unit_information_cpp kUnits = {
    {[](void* self, const v3_tuid iid, void** object) { return SORVEX_SELF(units)->query(iid, object); },
     [](void* self) { return SORVEX_SELF(units)->ref(); },
     [](void* self) { return SORVEX_SELF(units)->unref(); }},
    {[](void*) -> int32_t { return 1; },
     [](void*, int32_t index, v3_unit_info* info) -> v3_result {
       // Index 0 is the only unit, since the unit count before this is 1; a null info is refused
       // as well.
       if (index != 0 || !info) return V3_INVALID_ARG;
       *info = {};
       info->id = 0;
       // -1 marks the root, which has no parent unit.
       info->parent_unit_id = -1;
       toUtf16("Sorvex", info->name);
       // Links the root to the one program list that the next two entries describe.
       info->program_list_id = kProgramListId;
       return V3_OK;
     },
     [](void*) -> int32_t { return 1; },
     [](void*, int32_t index, v3_program_list_info* info) -> v3_result {
       if (index != 0 || !info) return V3_INVALID_ARG;
       *info = {};
       info->id = kProgramListId;
       toUtf16("Factory presets", info->name);
       info->programCount = kProgramCount;
       return V3_OK;
     },
     [](void*, int32_t list, int32_t index, v3_str_128 name) -> v3_result {
       // Index 0 is the defaults entry, so valid indices run from 0 to kProgramCount - 1, and
       // programName never reaches presets::at with a negative index.
       if (list != kProgramListId || index < 0 || index >= kProgramCount || !name) return V3_INVALID_ARG;
       toUtf16(programName(index), name);
       return V3_OK;
     },
     [](void*, int32_t, int32_t, const char*, v3_str_128) -> v3_result { return V3_NOT_IMPLEMENTED; },
     [](void*, int32_t, int32_t) -> v3_result { return V3_FALSE; },
     [](void*, int32_t, int32_t, int16_t, v3_str_128) -> v3_result { return V3_NOT_IMPLEMENTED; },
     [](void*) -> int32_t { return 0; },
     [](void*, int32_t unit) -> v3_result { return unit == 0 ? V3_OK : V3_INVALID_ARG; },
     [](void*, int32_t, int32_t, int32_t, int32_t, int32_t* unit) -> v3_result {
       if (!unit) return V3_INVALID_ARG;
       *unit = 0;
       return V3_OK;
     },
     [](void*, int32_t, int32_t, v3_bstream**) -> v3_result { return V3_NOT_IMPLEMENTED; }},
};


// Records the program, then sets each sound-shaping control to its value in that program; with
// toEngine the running Dynamics takes each value at once.
void Plugin::choose(int32_t index, bool toEngine) {
  program = index;
  // Only controls that presets::shapesTheSound accepts change, so every other control keeps its
  // current value.
  for (uint32_t id = 0; id < controls::kCount; ++id)
    if (presets::shapesTheSound(static_cast<Id>(id))) set(id, programValue(index, static_cast<Id>(id)), toEngine);
  // From the main thread the engine is left alone; the pending mark lets process apply the whole
  // program at the start of its next block.
  if (!toEngine) settings.markPending();
}

}  // namespace vst3edition
