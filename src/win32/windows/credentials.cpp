/*
 * Reads, writes, deletes and lists entries of the Windows credential store, translating between
 * the seam's record, which owns its strings and bytes, and the system's, which holds pointers.
 * Reading and listing copy what the system allocated and then free it; writing lends the system
 * pointers for the length of the call.
 */
#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"
// windows_calls.hpp first: the credential header needs the system's types.
#include <wincred.h>

namespace ruva::win32::windows {

namespace {
// The system's structure takes writable pointers, and writes nothing through them.
wchar_t *optional_text(const std::u16string &text) { return const_cast<wchar_t *>(optional_wide(text)); }

// Copies every string and the blob, so the result stays valid after CredFree releases `in`.
CREDENTIALW to_seam(const ::CREDENTIALW &in) {
  CREDENTIALW out;
  out.Flags = in.Flags;
  out.Type = in.Type;
  out.TargetName = utf16(in.TargetName);
  out.Comment = utf16(in.Comment);
  // The blob is raw bytes with a separate length and no terminator; a null pointer leaves the copy
  // empty.
  if (in.CredentialBlob) out.CredentialBlob.assign(in.CredentialBlob, in.CredentialBlob + in.CredentialBlobSize);
  out.Persist = in.Persist;
  out.TargetAlias = utf16(in.TargetAlias);
  out.UserName = utf16(in.UserName);
  return out;
}
}  // namespace

BOOL WindowsApi::CredReadW(const std::u16string &target_name, DWORD type, DWORD flags,
                           std::optional<CREDENTIALW> *credential) {
  ::PCREDENTIALW found = nullptr;
  // On failure nothing was allocated, so there is nothing to free, and `*credential` keeps its old
  // value.
  if (!::CredReadW(wide(target_name), type, flags, &found)) return FALSE;
  *credential = to_seam(*found);
  ::CredFree(found);
  return TRUE;
}

BOOL WindowsApi::CredWriteW(const CREDENTIALW &credential, DWORD flags) {
  // The system only reads the record, whatever its pointer types say.
  std::vector<std::uint8_t> blob = credential.CredentialBlob;
  ::CREDENTIALW out{};
  out.Flags = credential.Flags;
  out.Type = credential.Type;
  out.TargetName = const_cast<wchar_t *>(wide(credential.TargetName));
  out.Comment = optional_text(credential.Comment);
  out.CredentialBlobSize = static_cast<::DWORD>(blob.size());
  // An empty blob goes out as a null pointer with size 0.
  out.CredentialBlob = blob.empty() ? nullptr : blob.data();
  out.Persist = credential.Persist;
  out.TargetAlias = optional_text(credential.TargetAlias);
  out.UserName = optional_text(credential.UserName);
  // `out` points into `credential` and `blob`, so both must outlive this call.
  return ::CredWriteW(&out, flags);
}

BOOL WindowsApi::CredDeleteW(const std::u16string &target_name, DWORD type, DWORD flags) {
  return ::CredDeleteW(wide(target_name), type, flags);
}

BOOL WindowsApi::CredEnumerateW(const std::optional<std::u16string> &filter, DWORD flags,
                                std::vector<CREDENTIALW> *credentials) {
  ::DWORD count = 0;
  ::PCREDENTIALW *found = nullptr;
  // No filter becomes a null pointer, which asks for the user's credentials without narrowing by
  // name.
  if (!::CredEnumerateW(filter ? wide(*filter) : nullptr, flags, &count, &found)) return FALSE;
  credentials->clear();
  // `found` is an array of `count` pointers in one allocation, so the single CredFree after the
  // loop releases the records too.
  for (::DWORD i = 0; i < count; ++i) credentials->push_back(to_seam(*found[i]));
  ::CredFree(found);
  return TRUE;
}

}  // namespace ruva::win32::windows
