#ifndef TARNPLC_BASE_OWNER_ONLY_WIN32_H_
#define TARNPLC_BASE_OWNER_ONLY_WIN32_H_

#include <windows.h>

#include <string>

// The SDDL name of the user this process runs as ("S-1-5-21-..."), or empty.
std::wstring CurrentUserSid();

// Security attributes whose access list names the user this process runs as
// alone, with full access, and inherits nothing from the folder; for a
// folder (`folder` true) what is made in it inherits that list. get() is
// null when the list could not be made: the caller must then make nothing.
class OwnerOnlySecurity {
 public:
  explicit OwnerOnlySecurity(bool folder);
  ~OwnerOnlySecurity();
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  SECURITY_ATTRIBUTES* get() { return attributes_.lpSecurityDescriptor ? &attributes_ : nullptr; }

 private:
  SECURITY_ATTRIBUTES attributes_ = {};
};

#endif  // TARNPLC_BASE_OWNER_ONLY_WIN32_H_
