#ifndef TARNPLC_HOST_SITE_RUN_H_
#define TARNPLC_HOST_SITE_RUN_H_

#include <string>

#include "host/options.h"

// tarnplc --site: the site page (site_routes.h) of every station on the
// broker that "mqtt.json" in `workdir` names (its URL, or --mqtt's), served
// as a station's page is (the window with the run's key on loopback, other
// machines over HTTPS with accounts), until a stop signal. No line, scan,
// alarms or history of its own. Returns the exit status; says why it
// cannot run (no broker named, a bad file) as `program`.
int RunSite(const Options& options, const std::string& workdir, const std::string& program);

#endif  // TARNPLC_HOST_SITE_RUN_H_
