// An event's fields as RFC 5424 structured data, parsed back by a real
// rsyslogd (mmpstrucdata) over tcp, tls and relp, in both ways of writing:
// every field with its name and value, hostile characters included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <uled/uLed.h>
#include "output/syslog/syslog_message.h"
#include "rsyslog_support.h"

using namespace uled;
using namespace uled_test;

namespace {

class StructuredData : public ::testing::Test {
 protected:
  void TearDown() override {
    SetDeferredWriting(false);
    LogDefs->Reset();
  }
  TempDir dir;
};

struct Transport {
  const char* name;
  Rsyslog::Inputs inputs;
};

TEST_F(StructuredData, FieldsArriveWholeAtRsyslog) {
  Rsyslog::Inputs tcp, tls, relp;
  tcp.tcp = true;
  tls.tls_cert = "server";
  relp.relp = true;
  const Transport transports[] = {{"tcp", tcp}, {"tls", tls}, {"relp", relp}};
  // A name with every character a PARAM-NAME may not hold, and one longer
  // than 32; values with the three that must be escaped, and more.
  const std::string hostile_value = "a \"quoted\" \\ back]slash = {x}\n\xC3\xA9";
  for (bool deferred : {false, true}) {
    for (Transport t : transports) {
      SCOPED_TRACE(std::string(t.name) + (deferred ? " deferred" : " direct"));
      TempDir work;
      if (!t.inputs.tls_cert.empty()) {
        ASSERT_TRUE(MakeCertificates(work.path()));
      }
      t.inputs.structured_data = true;
      Rsyslog rsyslog(work.path(), t.inputs);
      ASSERT_TRUE(rsyslog.Start()) << rsyslog.Diagnostics();
      std::string url;
      std::string extra;
      if (std::string(t.name) == "tcp") url = "tcp://127.0.0.1:" + std::to_string(rsyslog.tcp_port());
      if (std::string(t.name) == "relp") url = "relp://127.0.0.1:" + std::to_string(rsyslog.relp_port());
      if (std::string(t.name) == "tls") {
        url = "tls://localhost:" + std::to_string(rsyslog.tls_port());
        extra = "TlsCaFile=" + (work / "ca.pem") + "\n";
      }
      WriteFile(dir / "logdef.ini", "[Global]\nPath=\n[Log-C]\nSyslog=" + url + "\nAppName=uledtest\n" + extra);
      LoadLogConfig(dir / "logdef.ini");
      SetDeferredWriting(deferred);
      {
        FieldScope request("request_id", "r-1");
        ULED_ERR("Orders", "order {order_id} failed: {why}", fmt::arg("order_id", 4711),
                 fmt::arg("why", hostile_value), fmt::arg("ok", false), fmt::arg("amount", 12.5),
                 fmt::arg("bad name=\"x\"]", 1),
                 fmt::arg("a_name_much_longer_than_thirty_two_characters", 2));
      }
      ULED_INFO("Orders", "no fields");
      FlushLog();
      ASSERT_EQ(AwaitReceived(rsyslog.out_file(), 2).size(), 2u) << rsyslog.Diagnostics();
      // Each event's parsed structured data, with its keys sorted by jq.
      int status = 0;
      const std::string parsed = CommandOutput("jq -c -S . '" + rsyslog.sd_file() + "'", status);
      EXPECT_EQ(status, 0);
      const std::string expected =
          "{\"fields@32473\":{\"a_name_much_longer_than_thirty_t\":\"2\",\"amount\":\"12.5\","
          "\"bad_name__x__\":\"1\",\"ok\":\"false\",\"order_id\":\"4711\",\"request_id\":\"r-1\","
          "\"why\":\"a \\\"quoted\\\" \\\\ back]slash = {x}\\n\xC3\xA9\"}}\n";
      EXPECT_EQ(parsed, expected) << uled_test::ReadFile(rsyslog.sd_file());
      // The event without fields has no structured data ("-"): an empty line.
      const std::string sd = uled_test::ReadFile(rsyslog.sd_file());
      EXPECT_EQ(std::count(sd.begin(), sd.end(), '\n'), 2);
      LogDefs->Reset();
      SetDeferredWriting(false);
    }
  }
}

// The SD-ID is the definition's SdId; a bad one is refused with the reason.
TEST_F(StructuredData, SdIdKey) {
  std::string why;
  EXPECT_TRUE(syslog::ValidSdId("order@32473", why));
  for (const char* bad : {"", "noat", "@1", "x@", "has space@1", "q\"@1", "br]@1",
                          "a_name_of_more_than_thirty_two_chars@1"})
    EXPECT_FALSE(syslog::ValidSdId(bad, why)) << bad;
  WriteFile(dir / "logdef.ini", "[Global]\nPath=\n[Log-C]\nSyslog=udp://127.0.0.1:9\nSdId=bad id\n");
  try {
    LoadLogConfig(dir / "logdef.ini");
    ADD_FAILURE() << "a bad SdId was taken";
  } catch (const EConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("SdId"), std::string::npos) << e.what();
  }
}

}  // namespace
