// The module's factory (one class, the audio effect) and its exports.
#include "vst3/plugin.h"

namespace vst3edition {

// The instances of this loaded module share their trigger channels.
triggerbus::Bus instancesOfThisModule;

// The factory: one class, the audio effect.
struct Factory {
  // The address of this vtable pointer is the interface pointer the host holds, and it arrives as
  // self in every factory function.
  v3_plugin_factory_cpp* vtable;
};

// This is the one full class description, and the three class-info versions all take their values
// from it.
void fillClassInfo(v3_class_info_2* info) {
  *info = {};
  std::memcpy(info->class_id, kClassId, sizeof(v3_tuid));
  info->cardinality = 0x7FFFFFFF;
  std::snprintf(info->category, sizeof info->category, "Audio Module Class");
  std::snprintf(info->name, sizeof info->name, "Sorvex");
  info->class_flags = V3_DISTRIBUTABLE;
  std::snprintf(info->sub_categories, sizeof info->sub_categories, "Fx|Dynamics");
  std::snprintf(info->vendor, sizeof info->vendor, "Sorvex developers");
  std::snprintf(info->version, sizeof info->version, "%s", SORVEX_VERSION);
  std::snprintf(info->sdk_version, sizeof info->sdk_version, "VST 3.7.2");
}

// The fields every version of the class info shares.
template <typename Info>
void fillCommon(Info* info) {
  // Common fields are copied from a filled v3_class_info_2, so every version reports the same id,
  // cardinality and category.
  v3_class_info_2 full;
  fillClassInfo(&full);
  *info = {};
  std::memcpy(info->class_id, full.class_id, sizeof(v3_tuid));
  info->cardinality = full.cardinality;
  std::memcpy(info->category, full.category, sizeof info->category);
}

const v3_plugin_factory_cpp kFactoryVtable = {
    {[](void* self, const v3_tuid iid, void** object) -> v3_result {
       if (!object) return V3_INVALID_ARG;
       // The one vtable serves FUnknown and all three factory interfaces, so each of them answers
       // with the same object.
       if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_factory_iid) ||
           v3_tuid_match(iid, v3_plugin_factory_2_iid) || v3_tuid_match(iid, v3_plugin_factory_3_iid)) {
         *object = self;
         return V3_OK;
       }
       *object = nullptr;
       return V3_NO_INTERFACE;
     },
     [](void*) -> uint32_t { return 1; },  // a static object
     [](void*) -> uint32_t { return 1; }},
    {[](void*, v3_factory_info* info) -> v3_result {
       if (!info) return V3_INVALID_ARG;
       *info = {};
       std::snprintf(info->vendor, sizeof info->vendor, "Sorvex developers");
       std::snprintf(info->url, sizeof info->url, "https://sorvex.invalid/");
       std::snprintf(info->email, sizeof info->email, "maintainers@users.noreply.example");
       info->flags = 0x10;  // texts in Unicode
       return V3_OK;
     },
     [](void*) -> int32_t { return 1; },
     [](void*, int32_t index, v3_class_info* info) -> v3_result {
       // Only class index 0 exists, matching the class count of 1.
       if (index != 0 || !info) return V3_INVALID_ARG;
       fillCommon(info);
       std::snprintf(info->name, sizeof info->name, "Sorvex");
       return V3_OK;
     },
     [](void*, const v3_tuid classId, const v3_tuid iid, void** instance) -> v3_result {
       // The output is cleared first, so every failure below leaves it null.
       if (!instance) return V3_INVALID_ARG;
       *instance = nullptr;
       if (!v3_tuid_match(classId, kClassId)) return V3_NO_INTERFACE;
       // The nothrow form turns a failed allocation into V3_NOMEM instead of an exception escaping
       // through the C interface.
       Plugin* plugin = new (std::nothrow) Plugin();
       if (!plugin) return V3_NOMEM;
       const v3_result result = plugin->query(iid, instance);
       // References start at 1, and this drops that creation reference. If query took none, the
       // count reaches zero and the object deletes itself.
       plugin->unref();  // the host's reference, if any, holds it
       return result;
     }},
    {[](void*, int32_t index, v3_class_info_2* info) -> v3_result {
      if (index != 0 || !info) return V3_INVALID_ARG;
      fillClassInfo(info);
      return V3_OK;
    }},
    {[](void*, int32_t index, v3_class_info_3* info) -> v3_result {
       if (index != 0 || !info) return V3_INVALID_ARG;
       // Version 3 carries the texts as UTF-16, widened byte by byte, while sub_categories is
       // copied as 8-bit text.
       v3_class_info_2 full;
       fillClassInfo(&full);
       fillCommon(info);
       info->class_flags = full.class_flags;
       std::memcpy(info->sub_categories, full.sub_categories, sizeof info->sub_categories);
       toUtf16(full.name, info->name);
       toUtf16(full.vendor, info->vendor);
       toUtf16(full.version, info->version);
       toUtf16(full.sdk_version, info->sdk_version);
       return V3_OK;
     },
     [](void*, v3_funknown**) -> v3_result { return V3_OK; }},
};

// const_cast only fits the non-const field, and the vtable is only read through it.
Factory factory{const_cast<v3_plugin_factory_cpp*>(&kFactoryVtable)};

}  // namespace vst3edition

using vst3edition::factory;

// The module's entry points: GetPluginFactory, and the entry and exit the
// host calls around its use, named per platform. The exports are listed in
// exports.map (Linux) and sorvex_vst3.def (Windows).
#ifdef _WIN32
#define SORVEX_EXPORT extern "C"
#else
// Default visibility keeps these entry points in the shared object's exported symbols.
#define SORVEX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// This returns the interface pointer, that is, the address of the field holding the vtable
// pointer.
SORVEX_EXPORT void* GetPluginFactory() { return &factory.vtable; }
#ifdef _WIN32
// The entry and exit hooks do no work and always report success.
SORVEX_EXPORT bool InitDll() { return true; }
SORVEX_EXPORT bool ExitDll() { return true; }
#else
// The entry and exit hooks do no work and always report success.
SORVEX_EXPORT bool ModuleEntry(void*) { return true; }
SORVEX_EXPORT bool ModuleExit() { return true; }
#endif
