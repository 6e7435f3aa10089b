/*
 * Keeps a mutex-guarded list of format records searched by name, creates contexts on a found
 * record, and forwards parameter, header and trailer calls to that record's callbacks, where an
 * absent callback counts as success and gives 0.
 */
#include "mux/OutputFormat.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}

std::vector<const TOutputFormat*>& Formats() {
  // Built on first use, so even a static initialiser may register a format.
  static std::vector<const TOutputFormat*> list;
  return list;
}

}  // namespace

void TOutputFormatRegistry::Register(const TOutputFormat& Format) {
  std::lock_guard lock(RegistryLock());
  auto& list = Formats();
  // The list keeps the address, so a record must outlive later lookups; of two records with one
  // name, Find returns the earlier.
  if (std::find(list.begin(), list.end(), &Format) == list.end()) list.push_back(&Format);
}

const TOutputFormat* TOutputFormatRegistry::Find(std::string_view Name) {
  std::lock_guard lock(RegistryLock());
  for (const TOutputFormat* f : Formats())
    if (Name == f->Name) return f;
  return nullptr;
}

TOutputContext::~TOutputContext() = default;

std::unique_ptr<TOutputContext> AllocOutputContext(std::string_view Name) {
  const TOutputFormat* f = TOutputFormatRegistry::Find(Name);
  if (!f) return nullptr;
  return std::make_unique<TOutputContext>(*f);
}

int OutputSetParameters(TOutputContext& Context, const TFormatParameters& Parameters) {
  return Context.Format->SetParameters ? Context.Format->SetParameters(Context, Parameters) : 0;
}

int OutputWriteHeader(TOutputContext& Context) {
  return Context.Format->WriteHeader ? Context.Format->WriteHeader(Context) : 0;
}

int OutputWriteTrailer(TOutputContext& Context) {
  return Context.Format->WriteTrailer ? Context.Format->WriteTrailer(Context) : 0;
}
