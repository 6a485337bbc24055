#include "connect/link_commands.h"

#include <optional>
#include <string>

#include "command/encoding.h"
#include "command/members.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"

namespace {

const char kNoProtocol[] = "JS json\xC3\xBB\xD3\xD0protocol!";  // JS json没有protocol!
const char kSerialProtocol[] = "RK-PLC-485";

// Both serial commands insist on "RK-PLC-485" (the page sends it for either
// family). Gives the reply to make when the protocol is not accepted.
std::optional<Reply> RefuseSerialProtocol(const cJSON* request) {
  if (!FindMember(request, "protocol")) return Reply::Text(kNoProtocol);
  std::optional<std::string> protocol = TextMember(request, "protocol");
  if (!protocol || *protocol != kSerialProtocol) return Reply::None();
  return std::nullopt;
}

// For a port that exists but would not open: which port, why, and what to
// do. The reply itself stays as it is for any failed open.
std::optional<std::string> RefusalNotice(const std::string& port, PortOpenError why) {
  const char* reason = why == PortOpenError::kNoPermission ? "：没有权限。"
                       : why == PortOpenError::kBusy       ? "：已被其他程序占用。"
                                                           : nullptr;
  if (!reason) return std::nullopt;
  return Utf8ToGbk("无法打开串口 ") + port + Utf8ToGbk(reason + PortOpenAdvice(why));
}

}  // namespace

Reply FindSerialPorts(const cJSON*, Call&, Links& links) {
  cJSON* reply = cJSON_CreateObject();
  if (!reply) return Reply::Text("{}");
  cJSON_AddStringToObject(reply, "type", "com_ready");
  cJSON* list = cJSON_AddArrayToObject(reply, "com_list");
  if (links.serial && list) {
    for (const std::string& name : links.serial->FindPorts()) {
      cJSON* entry = cJSON_CreateObject();
      if (!entry) continue;
      cJSON_AddStringToObject(entry, "name", name.c_str());
      cJSON_AddItemToArray(list, entry);
    }
  }
  return Reply::Object(reply);
}

Reply OpenSerialPort(const cJSON* request, Call& call, Links& links) {
  if (std::optional<Reply> refused = RefuseSerialProtocol(request)) return std::move(*refused);
  std::optional<std::string> port = TextMember(request, "com_port");
  if (!port) return OpAndResult("MODBUS-RTU_start", "fail");
  SerialLink* link = links.serial;
  // A port that does not open leaves the link closed and gives no reply text.
  PortOpenError why = PortOpenError::kOther;
  if (!link) return Reply::None();
  if (!link->Open(*port, &why)) {
    if (std::optional<std::string> notice = RefusalNotice(*port, why)) {
      call.notices.push_back(std::move(*notice));
    }
    return Reply::None();
  }
  return OpAndResult("MODBUS-RTU_start", "success");
}

Reply CloseSerialPort(const cJSON* request, Call&, Links& links) {
  if (std::optional<Reply> refused = RefuseSerialProtocol(request)) return std::move(*refused);
  if (links.serial) links.serial->Close();
  return OpAndResult("MODBUS-RTU_stop", "success");
}

Reply ConnectTcp(const cJSON* request, Call&, Links& links) {
  const cJSON* protocol = FindMember(request, "protocol");
  if (!protocol) return Reply::Text(kNoProtocol);
  if (!cJSON_IsString(protocol)) return Reply::None();
  std::optional<std::string> ip = TextMember(request, "ip");
  if (!ip) return Reply::None();
  TcpLink* link = links.tcp;
  bool connected = link && link->Connect(*ip);
  return OpAndResult("tcp_connect", connected ? "success" : "failed");
}

Reply DisconnectTcp(const cJSON*, Call&, Links& links) {
  if (links.tcp) links.tcp->Disconnect();
  return OpAndResult("tcp_disconnect", "success");
}
