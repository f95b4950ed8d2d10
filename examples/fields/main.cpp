// A host that logs structured events: the same fields go to a JSON-lines
// file beside the executable and, when a collector is named on the command
// line, to a syslog collector as RFC 5424 structured data.
//
//   example_fields                          # orders.json only
//   example_fields tcp://127.0.0.1:514      # and the collector
#include <uled/uLed.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

void PayOrder(int order_id, double amount, const std::string& customer) {
  ULED_INFO("Orders", "order {order_id} paid, {amount} EUR by {customer}", fmt::arg("order_id", order_id),
            fmt::arg("amount", amount), fmt::arg("customer", customer));
  if (amount > 1000) ULED_WARN("Orders", "large order {order_id}", fmt::arg("order_id", order_id));
}

}  // namespace

int main(int argc, char** argv) {
  {
    std::lock_guard<const uled::TLogDefList> lock(*uled::LogDefs);
    uled::LogDefs->Reset();
    // The global definition: one JSON object per line in orders.json.
    uled::TLogDef& json = *uled::LogDefs->GlobalDef();
    json.SetFileName("orders.json");
    json.Ledger().JsonLayout = true;
    if (argc > 1) {
      // A second definition: the collector, with the fields as structured
      // data under an SD-ID of the host's own.
      uled::TLogDef& collector = *uled::LogDefs->Items(uled::LogDefs->AddDef());
      collector.SetAppName("example-fields");
      collector.SetSdId("orders@32473");
      collector.SetSyslog(argv[1]);
    }
  }
  // Every event of this block carries the request's id as well.
  uled::FieldScope request("request_id", "req-7f3a");
  PayOrder(4711, 12.5, "Ann \"the buyer\" Lee");
  PayOrder(4712, 1999.0, "Bob");
  uled::FlushLog();
  std::printf("wrote %s\n", uled::LogDefs->GlobalDef()->Ledger().GetLogFileName(false).c_str());
  return 0;
}
