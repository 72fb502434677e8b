/*
 * Runs a WQL query against the local WMI service and converts the answer to JSON. Each call sets
 * up COM for the thread, connects, executes and tears everything down again; only the process-wide
 * COM security setup is done once. Data flows from execute, which walks the instances, through
 * instanceJson, which walks one instance's properties, to variantJson and arrayJson, which convert
 * the values. All JSON values are built with the result document's allocator, so they can be moved
 * into it without a deep copy.
 */
#include <windows.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <mutex>
#include <string>

#include "Launcher/Diagnostics/WmiQuery.h"
#include "Launcher/Log/Log.h"
#include "Util/Format.h"
#include "Util/SmartPtr.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

// COM for this thread in the multithreaded model; undone only when this
// scope's initialisation succeeded (S_FALSE, already initialised, included).
class AutoCoInitializer {
 public:
  // On a thread already set up as single-threaded this fails with RPC_E_CHANGED_MODE. COM is still
  // usable there, and skipping CoUninitialize leaves the earlier owner's initialisation in place.
  AutoCoInitializer() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~AutoCoInitializer() {
    if (initialised_) ::CoUninitialize();
  }
  // A copy would call CoUninitialize twice for one initialisation.
  AutoCoInitializer(const AutoCoInitializer&) = delete;
  AutoCoInitializer& operator=(const AutoCoInitializer&) = delete;

 private:
  bool initialised_;
};

// Owns a BSTR for one scope. The WMI calls below take BSTRs, which carry a length prefix that a
// plain wide string lacks. Copying is deleted because two owners would free the same string.
class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : value_(::SysAllocString(text)) {}
  ~Bstr() { ::SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

// Stands in for a value that cannot be converted, so the property still appears in the JSON with
// its type number. The allocator overload copies the text, which is needed because the local
// string dies on return.
rapidjson::Value unhandled(VARTYPE type, Allocator& allocator) {
  const std::string text = _Util::formatString("unhandled error variant type 0x%x", static_cast<unsigned>(type));
  return rapidjson::Value(text.c_str(), allocator);
}

// Strips spaces and tabs at both ends but not line breaks. For two blanks, "Intel" and two blanks,
// first is 2 and the last non-blank is 6, so 5 characters are kept; a text of blanks alone becomes
// empty.
std::string trimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Declared ahead because arrayJson and variantJson call each other: an array may hold VARIANTs
// that are arrays themselves.
rapidjson::Value variantJson(const VARIANT& value, Allocator& allocator);

rapidjson::Value arrayJson(const VARIANT& value, Allocator& allocator) {
  // Removes the flag bits to leave the element type: VT_ARRAY | VT_BSTR is 0x2008 and becomes 8,
  // VT_BSTR.
  const VARTYPE element = value.vt & ~(VT_ARRAY | VT_BYREF);
  rapidjson::Value array(rapidjson::kArrayType);
  if (element == VT_EMPTY || element == VT_NULL) return array;
  // Other element types are not read; an array of VT_UI1, for example, becomes one string that
  // names type 0x11 instead of a JSON array.
  if (element != VT_I2 && element != VT_I4 && element != VT_R4 && element != VT_R8 && element != VT_BSTR &&
      element != VT_VARIANT)
    return unhandled(element, allocator);
  SAFEARRAY* safeArray = (value.vt & VT_BYREF) ? *value.pparray : value.parray;
  // These bounds describe an empty array, for which the loop below does not run. Only the first
  // dimension is asked for.
  LONG lower = 0, upper = -1;
  if (safeArray == nullptr || FAILED(::SafeArrayGetLBound(safeArray, 1, &lower)) ||
      FAILED(::SafeArrayGetUBound(safeArray, 1, &upper)))
    return array;
  for (LONG index = lower; index <= upper; ++index) {
    VARIANT item;
    ::VariantInit(&item);
    // A VARIANT element is copied whole; a scalar lands in the union.
    void* target = element == VT_VARIANT ? static_cast<void*>(&item) : static_cast<void*>(&item.llVal);
    // An element that cannot be fetched is skipped, so the JSON array can be shorter than the
    // source.
    if (SUCCEEDED(::SafeArrayGetElement(safeArray, &index, target))) {
      // SafeArrayGetElement fills in only the scalar, not its type. Setting the type after success
      // lets variantJson read the right union member and lets VariantClear free the copied BSTR;
      // after a failure the item is still VT_EMPTY and there is nothing to free.
      if (element != VT_VARIANT) item.vt = element;
      array.PushBack(variantJson(item, allocator), allocator);
    }
    ::VariantClear(&item);
  }
  return array;
}

// VariantChangeType leaves its source alone but is declared without const.
HRESULT changeType(VARIANT& converted, const VARIANT& value, VARTYPE type) {
  return ::VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, type);
}

rapidjson::Value variantJson(const VARIANT& value, Allocator& allocator) {
  if (value.vt & VT_ARRAY) return arrayJson(value, allocator);
  // Compares the whole type, so a by-reference scalar such as VT_BYREF | VT_I4 matches no numeric
  // case and goes through the text conversion in the default branch.
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL: return rapidjson::Value();
    case VT_I2: return rapidjson::Value(static_cast<int>(value.iVal));
    case VT_I4: return rapidjson::Value(static_cast<int>(value.lVal));
    case VT_INT: return rapidjson::Value(value.intVal);
    case VT_UI1: return rapidjson::Value(static_cast<unsigned>(value.bVal));
    case VT_UI2: return rapidjson::Value(static_cast<unsigned>(value.uiVal));
    case VT_UI4: return rapidjson::Value(static_cast<unsigned>(value.ulVal));
    case VT_UINT: return rapidjson::Value(value.uintVal);
    case VT_I8: return rapidjson::Value(static_cast<int64_t>(value.llVal));
    case VT_UI8: return rapidjson::Value(static_cast<uint64_t>(value.ullVal));
    case VT_R4: return rapidjson::Value(static_cast<double>(value.fltVal));
    case VT_R8: return rapidjson::Value(value.dblVal);
    // VARIANT_TRUE is -1, so the test is against 0 and not against 1.
    case VT_BOOL: return rapidjson::Value(value.boolVal != 0);
    // Currency is an integer scaled by 10000. The conversion rounds it to whole units: 12.34, held
    // as 123400, becomes 12.
    case VT_CY: {
      VARIANT converted;
      ::VariantInit(&converted);
      if (FAILED(changeType(converted, value, VT_I8))) return unhandled(value.vt, allocator);
      return rapidjson::Value(static_cast<int64_t>(converted.llVal));
    }
    // Strings come here as well as types without a case, such as dates. Converting VT_BSTR to
    // itself makes a copy, so every path through here owns a string that must be cleared.
    default: {
      VARIANT converted;
      ::VariantInit(&converted);
      if (FAILED(changeType(converted, value, VT_BSTR))) return unhandled(value.vt, allocator);
      const std::string text = trimBlanks(
          _Util::toUtf8(std::wstring(converted.bstrVal, ::SysStringLen(converted.bstrVal))));
      ::VariantClear(&converted);
      return rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    }
  }
}

// Builds one object from an instance's properties. A missing filter or instance, or a failed
// enumeration start, is logged and yields an empty object, so the instance still takes its place
// in the array.
rapidjson::Value instanceJson(IWbemClassObject* instance, const WmiPropertyFilter& filter, Allocator& allocator) {
  rapidjson::Value object(rapidjson::kObjectType);
  if (!filter) {
    Log("nullptr == functor");
    return object;
  }
  if (instance == nullptr) {
    Log("nullptr == pClsObj");
    return object;
  }
  if (FAILED(instance->BeginEnumeration(0))) {
    Log("FAILED(hres)");
    return object;
  }
  BSTR name = nullptr;
  VARIANT value;
  ::VariantInit(&value);
  // The end of the list is WBEM_S_NO_MORE_DATA, which is also a success code, so SUCCEEDED would
  // never end the loop. Each round owns the name and value it was given and must free both before
  // the next.
  while (instance->Next(0, &name, &value, nullptr, nullptr) == WBEM_S_NO_ERROR) {
    const std::string narrow = name != nullptr ? _Util::toAnsi(std::wstring(name, ::SysStringLen(name))) : "";
    // The mask makes an array typed as null count as null too. VT_EMPTY does not count, so it is
    // kept as a JSON null.
    const bool isNull = (value.vt & ~VT_ARRAY) == VT_NULL;
    const bool skipped = name == nullptr ? filter(nullptr) : filter(narrow.c_str());
    // Names starting with "_" are WMI's system properties.
    if (!isNull && !skipped && narrow.rfind("_", 0) != 0)
      object.AddMember(rapidjson::Value(narrow.c_str(), allocator), variantJson(value, allocator), allocator);
    ::SysFreeString(name);
    name = nullptr;
    ::VariantClear(&value);
  }
  instance->EndEnumeration();
  return object;
}

// Fills both pointers or returns the failing status. COM must already be initialised on this
// thread.
HRESULT connect(_Util::TSmartPtr<IWbemLocator>& locator, _Util::TSmartPtr<IWbemServices>& services) {
  static std::once_flag securityOnce;
  // COM accepts this setup once per process, and later calls fail. A failure is only logged, since
  // the process may have its security set already and the connection can still work.
  std::call_once(securityOnce, [] {
    const HRESULT status = ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(status)) Log("Failed to initialize security. Error code = 0x%0x", static_cast<unsigned>(status));
  });

  IWbemLocator* rawLocator = nullptr;
  HRESULT status = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                      reinterpret_cast<void**>(&rawLocator));
  if (FAILED(status)) {
    Log("Failed to create IWbemLocator object. Error code = 0x%0x", static_cast<unsigned>(status));
    return status;
  }
  locator.reset(rawLocator);

  const Bstr space(L"ROOT\\CIMV2");
  IWbemServices* rawServices = nullptr;
  status = locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &rawServices);
  if (FAILED(status)) {
    Log("Could not connect to '%s'. Error code = 0x%0x", "ROOT\\CIMV2", static_cast<unsigned>(status));
    return status;
  }
  services.reset(rawServices);

  // Sets the identity and impersonation level used for calls through this proxy. Unlike the
  // security setup above, a failure here is returned and ends the query.
  status = ::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(status)) Log("Could not set proxy blanket. Error code = 0x%0x", static_cast<unsigned>(status));
  return status;
}

HRESULT execute(IWbemServices* services, const WmiPropertyFilter& filter, const char* query,
                rapidjson::Document& result) {
  if (services == nullptr) {
    Log("m_Service.isnull()");
    return E_FAIL;
  }
  const Bstr language(L"WQL");
  const Bstr text(_Util::fromAnsi(query).c_str());
  IEnumWbemClassObject* rawEnumerator = nullptr;
  const HRESULT status = services->ExecQuery(language.get(), text.get(),
                                             WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                             &rawEnumerator);
  if (FAILED(status)) {
    Log("Query for operating system name failed. Error code = 0x%0x", static_cast<unsigned>(status));
    return status;
  }
  _Util::TSmartPtr<IEnumWbemClassObject> enumerator(rawEnumerator);
  // Made an array before the first instance is fetched, so a query that matches nothing gives []
  // and not null.
  result.SetArray();
  for (;;) {
    IWbemClassObject* rawInstance = nullptr;
    ULONG returned = 0;
    if (FAILED(enumerator->Next(WBEM_INFINITE, 1, &rawInstance, &returned))) {
      Log("pEnumerator->Next failed.");
      break;
    }
    // With an infinite timeout, a success without an instance marks the end of the results.
    if (returned == 0) break;
    _Util::TSmartPtr<IWbemClassObject> instance(rawInstance);
    result.PushBack(instanceJson(instance.get(), filter, result.GetAllocator()), result.GetAllocator());
  }
  return status;
}

}  // namespace

int32_t executeWmiQuery(const WmiPropertyFilter& filter, const char* query, rapidjson::Document& result) {
  // Declared first so the interfaces are released before COM is undone.
  AutoCoInitializer com;
  _Util::TSmartPtr<IWbemLocator> locator;
  _Util::TSmartPtr<IWbemServices> services;
  const HRESULT status = connect(locator, services);
  if (FAILED(status)) return static_cast<int32_t>(status);
  return static_cast<int32_t>(execute(services.get(), filter, query, result));
}

}  // namespace Launcher
