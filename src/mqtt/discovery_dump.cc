// Prints a cabinet's discovery configs, one JSON line each:
// {"topic":"...","payload":"..."}. Usage: mqtt_discovery_dump STATION LINK CABINET RK|SIEMES
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cjson/cJSON.h>

#include "mqtt/discovery.h"

// Exits with 2 on a wrong argument count or an unknown family, before anything is printed to
// stdout, and with 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: mqtt_discovery_dump STATION LINK CABINET RK|SIEMES\n");
    return 2;
  }
  const std::string family_name = argv[4];
  // The argument is compared with the names in the family tables themselves, so the match is exact
  // and case-sensitive.
  const FamilyMap* family = family_name == kRkFamily.name       ? &kRkFamily
                            : family_name == kSiemesFamily.name ? &kSiemesFamily
                                                                : nullptr;
  if (!family) {
    std::fprintf(stderr, "mqtt_discovery_dump: no family %s\n", argv[4]);
    return 2;
  }
  for (const DiscoveryMessage& m : CabinetDiscovery(argv[1], argv[2], std::atoi(argv[3]), *family)) {
    cJSON* line = cJSON_CreateObject();
    cJSON_AddStringToObject(line, "topic", m.topic.c_str());
    // The payload is JSON text itself and is added as a string, so its quotes are escaped and a
    // reader has to parse twice.
    cJSON_AddStringToObject(line, "payload", m.payload.c_str());
    char* printed = cJSON_PrintUnformatted(line);
    std::printf("%s\n", printed);
    cJSON_free(printed);
    cJSON_Delete(line);
  }
  return 0;
}
