// The plug-in as the program meets it: registered by velmora-regsvr in a
// temporary registry, created through CoCreateInstance, loaded by dlopen.

#include "VidpeekTestSupport.h"

#include "D_QuarnPushPreview.h"
#include "dshow/DShow.h"
#include "registry/Registry.h"

#include <QFileInfo>

#include <dlfcn.h>
#include <fstream>
#include <set>
#include <sstream>

using vidpeektest::ModulePath;

namespace {

// Takes the plug-in from registration through creation to unloading, using the calls a host
// program makes. Tests that need the registry open a temporary one first, then register with the
// tool or write the class key by hand, and create the filter through CreatePreview. The module is
// loaded into the test process itself, so its count of live objects is shared by the tests run
// there: a filter left unreleased would keep it from unloading later.
constexpr DWORD InProc = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// Releases what Filter held before the call, so one pointer can serve several attempts.
HRESULT CreatePreview(ComPtr<IBaseFilter>& Filter) {
  return CoCreateInstance(CLSID_QuarnPushPreview, nullptr, InProc, IID_IBaseFilter, Filter.ReleaseAndGetVoidAddressOf());
}

// The entry point of the loaded plug-in, without loading it again.
template <typename Fn>
Fn LoadedEntry(const char* Name) {
  // RTLD_NOLOAD gives a handle only if the module is already in the process. It also adds a
  // reference, which the dlclose below gives back.
  void* h = ::dlopen(ModulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  // The address outlives dlclose only because the COM loader still holds the module; callers
  // therefore keep a filter alive or have not yet freed unused libraries.
  auto fn = reinterpret_cast<Fn>(::dlsym(h, Name));
  ::dlclose(h);
  return fn;
}

TEST(PluginRegistration, RoundTripThroughTheRegistrationTool) {
  vidpeektest::TTempRegistry registry;
  std::string out;
  // false registers the module and true, further down, takes the registration away.
  ASSERT_EQ(vidpeektest::Regsvr(false, &out), 0) << out;

  TRegistryStore hklm(TRegRoot::LocalMachine);
  const QString classKey = ComClassKey(CLSID_QuarnPushPreview);
  // The key is compared with a literal because the checks below build on it; a wrong helper shared
  // by tool and test would otherwise go unnoticed.
  EXPECT_EQ(classKey, QStringLiteral("Software\\Classes\\CLSID\\{4A4A67A9-922B-474C-9067-CE6A5CD6558E}"));
  EXPECT_EQ(hklm.ReadString(classKey, {}), QStringLiteral("_ Quarn Preview Filter"));
  // The tool has to store the full path with links resolved, since the loader turns down relative
  // paths.
  EXPECT_EQ(hklm.ReadString(classKey + "\\InprocServer32", {}),
            QFileInfo(QString::fromStdString(ModulePath)).canonicalFilePath());
  EXPECT_EQ(hklm.ReadString(classKey + "\\InprocServer32", "ThreadingModel"), QStringLiteral("Both"));
  const QString instance = FilterInstanceKey(CLSID_LegacyAmFilterCategory, CLSID_QuarnPushPreview);
  EXPECT_EQ(instance, QStringLiteral("Software\\Classes\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\"
                                     "{4A4A67A9-922B-474C-9067-CE6A5CD6558E}"));
  EXPECT_EQ(hklm.ReadString(instance, "FriendlyName"), QStringLiteral("_ Quarn Preview Filter"));
  EXPECT_EQ(hklm.ReadString(instance, "CLSID"), QStringLiteral("{4A4A67A9-922B-474C-9067-CE6A5CD6558E}"));
  EXPECT_EQ(hklm.ReadDWord(instance, "Merit"), 0x00200000u);
  const QString pin = instance + "\\Pins\\Quarn_Output_Pin";
  for (const auto& [name, value] : {std::pair{"Rendered", 0u}, std::pair{"Output", 1u}, std::pair{"Zero", 0u}, std::pair{"Many", 0u}})
    EXPECT_EQ(hklm.ReadDWord(pin, name), value) << name;
  EXPECT_EQ(hklm.ReadString(pin + "\\Types\\0", "MajorType"), GuidToString(MEDIATYPE_Video));
  // In DirectShow a null subtype stands for any subtype, so the pin is registered for video in
  // general.
  EXPECT_EQ(hklm.ReadString(pin + "\\Types\\0", "SubType"), GuidToString(GUID_NULL));

  {
    // The inner block releases the filter, its control and its pin before the module is
    // unregistered.
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CreatePreview(filter), S_OK) << CoLastLoadError().toStdString();
    ComPtr<IQuarnPushPreviewControl> control;
    ASSERT_EQ(filter.As(control), S_OK);
    // Identity: every interface of the object gives the same IUnknown.
    ComPtr<IUnknown> a, b;
    ASSERT_EQ(filter.As(a), S_OK);
    ASSERT_EQ(control.As(b), S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    ComPtr<IPin> pin;
    EXPECT_EQ(filter->FindPin(u"Out", pin.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IPin> none;
    // A pin is an object of its own, so the filter must refuse this interface and leave the
    // pointer null.
    EXPECT_EQ(filter->QueryInterface(IID_IPin, none.ReleaseAndGetVoidAddressOf()), E_NOINTERFACE);
    EXPECT_EQ(none.Get(), nullptr);
    std::int32_t w = 0, h = 0;
    EXPECT_EQ(control->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);
  }

  ASSERT_EQ(vidpeektest::Regsvr(true, &out), 0) << out;
  EXPECT_FALSE(hklm.KeyExists(classKey));
  EXPECT_FALSE(hklm.KeyExists(instance));
  EXPECT_TRUE(hklm.KeyExists("Software\\Classes\\CLSID"));  // only the plug-in's keys go
  ComPtr<IBaseFilter> filter;
  // The module may still be in memory from the block above, yet creation has to fail once its key
  // is gone.
  EXPECT_EQ(CreatePreview(filter), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(filter.Get(), nullptr);
}

TEST(PluginRegistration, OnlyAnAbsolutePathToALoadableModuleIsUsed) {
  vidpeektest::TTempRegistry registry;
  const auto text = registry.Dir() / "not-a-module.so";
  std::ofstream(text) << "text";
  const std::string moduleFolder = QFileInfo(QString::fromStdString(ModulePath)).absolutePath().toStdString();
  struct TCase {
    std::string Path;
    HRESULT Expected;
  };
  // The two codes tell how far the loader got. REGDB_E_CLASSNOTREG means the path was turned down
  // before loading, CLASS_E_CLASSNOTAVAILABLE that a file was there but gave no usable module.
  const TCase cases[] = {
      {"libvidpeek.so", REGDB_E_CLASSNOTREG},                  // a bare name is never searched for
      {"./libvidpeek.so", REGDB_E_CLASSNOTREG},                 // nor a relative one
      {(registry.Dir() / "missing.so").string(), REGDB_E_CLASSNOTREG},
      {moduleFolder, REGDB_E_CLASSNOTREG},                      // a folder
      {text.string(), CLASS_E_CLASSNOTAVAILABLE},                // does not load
      {VELMORA_EMPTY_MODULE, CLASS_E_CLASSNOTAVAILABLE},         // loads, has no entry points
  };
  TRegistryStore hklm(TRegRoot::LocalMachine);
  for (const TCase& c : cases) {
    // Writing the key by hand puts in paths that the registration tool would not store.
    ASSERT_TRUE(hklm.WriteString(ComClassKey(CLSID_QuarnPushPreview) + "\\InprocServer32", {},
                                 QString::fromStdString(c.Path)));
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CreatePreview(filter), c.Expected) << c.Path;
    EXPECT_EQ(filter.Get(), nullptr);
    // An error text is expected only where a load was tried: missing.so must leave it empty, the
    // text file must fill it.
    EXPECT_EQ(CoLastLoadError().isEmpty(), c.Expected != CLASS_E_CLASSNOTAVAILABLE) << c.Path;
  }
  ASSERT_TRUE(hklm.DeleteKey(ComClassKey(CLSID_QuarnPushPreview)));
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(CreatePreview(filter), REGDB_E_CLASSNOTREG);
}

TEST(PluginRegistration, OuterObjectsAndBadArguments) {
  vidpeektest::TTempRegistry registry;
  ASSERT_EQ(vidpeektest::Regsvr(false), 0);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CreatePreview(filter), S_OK);
  // A non-null marker that is never dereferenced; finding null afterwards proves that the failing
  // call cleared it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_QuarnPushPreview, filter.Get(), InProc, IID_IBaseFilter, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_QuarnPushPreview, nullptr, InProc, IID_IBaseFilter, nullptr), E_POINTER);
  // Differs from the working call only in its context, so the registered in-process server must
  // not answer for a local one.
  EXPECT_EQ(CoCreateInstance(CLSID_QuarnPushPreview, nullptr, 0x4 /* local server */, IID_IBaseFilter, &object),
            REGDB_E_CLASSNOTREG);

  // The factory itself refuses outer objects too, and other classes.
  auto getClassObject = LoadedEntry<TDllGetClassObjectFn>("DllGetClassObject");
  // Found only because filter above keeps the module loaded.
  ASSERT_NE(getClassObject, nullptr);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_QuarnPushPreview, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(factory->CreateInstance(filter.Get(), IID_IBaseFilter, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IMemAllocator, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  ComPtr<IClassFactory> other;
  EXPECT_EQ(getClassObject(CLSID_FilterGraph, IID_IClassFactory, other.ReleaseAndGetVoidAddressOf()),
            CLASS_E_CLASSNOTAVAILABLE);
}

TEST(PluginRegistration, UnloadsOnlyWithoutLiveObjects) {
  vidpeektest::TTempRegistry registry;
  ASSERT_EQ(vidpeektest::Regsvr(false), 0);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CreatePreview(filter), S_OK);
  auto canUnload = LoadedEntry<TDllCanUnloadNowFn>("DllCanUnloadNow");
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);
  // Asks the loader to drop idle modules while the filter lives, which must change nothing.
  CoFreeUnusedLibraries();
  EXPECT_EQ(canUnload(), S_FALSE);  // still loaded: the object lives
  // Gives up the last reference, so the module may go from here on.
  filter.Reset();
  EXPECT_EQ(canUnload(), S_OK);
  CoFreeUnusedLibraries();
  // A null handle proves that the module has left the process. canUnload now points at unmapped
  // code and must not be called again.
  EXPECT_EQ(::dlopen(ModulePath.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  // And it loads again on demand.
  ASSERT_EQ(CreatePreview(filter), S_OK);
}

TEST(PluginRegistration, ExportsExactlyTheFourEntryPoints) {
  std::string out;
  // Lists the symbols the module itself defines for others, one per line as address, type letter
  // and name.
  ASSERT_EQ(testsupport::RunCommand("nm -D --defined-only " + ModulePath, &out), 0);
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The name is what follows the last space.
    const auto space = line.rfind(' ');
    if (space != std::string::npos) names.insert(line.substr(space + 1));
  }
  // The sets must be equal, so an extra exported symbol fails the test just as a missing one does.
  EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                         "DllUnregisterServer"}));
}

TEST(PluginRegistration, RegistrationToolRefusesWhatItCannotUse) {
  vidpeektest::TTempRegistry registry;
  std::string out;
  EXPECT_NE(testsupport::RunCommand(vidpeektest::RegsvrPath + " 2>&1", &out), 0);
  EXPECT_NE(out.find("usage"), std::string::npos);
  EXPECT_NE(testsupport::RunCommand(vidpeektest::RegsvrPath + " " + std::string(VELMORA_EMPTY_MODULE) + " 2>&1", &out), 0);
  // A registry that cannot be written is an error, never a success.
  const auto blocked = registry.Dir() / "blocked";
  // A plain file stands where a folder is needed, so nothing can be created below it.
  std::ofstream(blocked) << "a file where the registry folder should be";
  ::setenv("VELMORA_REGISTRY_DIR", blocked.c_str(), 1);
  EXPECT_NE(vidpeektest::Regsvr(false, &out), 0) << out;
}

}  // namespace
