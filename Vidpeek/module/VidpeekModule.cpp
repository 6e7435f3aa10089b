// The entry points of the plug-in libvidpeek.so: its class factory, its unload
// answer and its registration. Nothing else is exported (see vidpeek.map).

#include "U_QuarnPushPreview.h"

#include "com/ComServer.h"

// Object is nulled before the class test, so a caller asking for an unknown Clsid gets a null
// pointer back with the error. Iid names an interface of the class factory, not of the filter,
// which the factory makes through CreateInstance.
VELMORA_COM_EXPORT HRESULT DllGetClassObject(REFCLSID Clsid, REFIID Iid, void** Object) {
  if (!Object) return E_POINTER;
  *Object = nullptr;
  if (Clsid != CLSID_QuarnPushPreview) return CLASS_E_CLASSNOTAVAILABLE;
  return ComCreateObject<TClassFactory<&TQuarnPushPreview::CreateInstance>>(Iid, Object);
}

VELMORA_COM_EXPORT HRESULT DllCanUnloadNow() { return ComModuleCanUnloadNow(); }

VELMORA_COM_EXPORT HRESULT DllRegisterServer() {
  // Building the strings can throw, and an exception must not cross this entry point into the
  // host.
  try {
    // The address of a function in this library tells which module's path to register.
    const QString path = ComModulePath(reinterpret_cast<const void*>(&DllRegisterServer));
    if (path.isEmpty()) return E_FAIL;
    const QString name = QString::fromUtf16(PreviewFilterName);
    HRESULT hr = ComRegisterClass(CLSID_QuarnPushPreview, name, path, QStringLiteral("Both"));
    if (FAILED(hr)) return hr;
    TFilterRegistration filter;
    filter.Clsid = CLSID_QuarnPushPreview;
    filter.FriendlyName = name;
    filter.Merit = PreviewFilterMerit;
    filter.Category = CLSID_LegacyAmFilterCategory;
    filter.Pin.Name = QString::fromLatin1(PreviewPinRegistrationName);
    filter.Pin.Rendered = false;
    filter.Pin.Output = true;
    filter.Pin.Zero = false;
    filter.Pin.Many = false;
    filter.Pin.MajorType = MEDIATYPE_Video;
    filter.Pin.SubType = MEDIASUBTYPE_NULL;
    hr = RegisterFilter(filter);
    // Takes back the class entry so that a failed filter registration leaves no half; hr still
    // holds the filter's error.
    if (FAILED(hr)) ComUnregisterClass(CLSID_QuarnPushPreview);
    return hr;
  } catch (...) {
    return E_FAIL;
  }
}

VELMORA_COM_EXPORT HRESULT DllUnregisterServer() {
  try {
    // Both removals run even when the first fails; the first failure is the one returned.
    const HRESULT a = UnregisterFilter(CLSID_LegacyAmFilterCategory, CLSID_QuarnPushPreview);
    const HRESULT b = ComUnregisterClass(CLSID_QuarnPushPreview);
    return FAILED(a) ? a : b;
  } catch (...) {
    return E_FAIL;
  }
}
