/*
 * Covers the two layers of the desktop protocol: packets, which are a 4-byte length and a payload,
 * and the JSON messages that payloads carry. The packet tests push encoded bytes through a
 * PacketReader set up with packet_format and look only at lengths, so their payloads need not be
 * JSON. The message tests call parse_process_message directly and check acceptance or the words of
 * the refusal. Damage to a packet shows as PacketError, a bad message as ProtocolError.
 */
#include <innkeep/desktop_protocol.h>
#include <innkeep/hresult.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window_message.h"

namespace {

using innkeep::PacketError;
using innkeep::PacketReader;
using innkeep::desktop::encode_packet;
using innkeep::desktop::max_packet_payload;
using innkeep::desktop::packet_format;
using innkeep::desktop::packet_payload;
using innkeep::desktop::parse_process_message;
using innkeep::desktop::ProtocolError;

// Writes the length low byte first without using the encoder, so that tests can announce lengths
// the encoder refuses. For example, 70000 is 0x11170 and gives 70 11 01 00.
std::string header(uint32_t length) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return bytes;
}

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(DesktopPackets, PayloadsSurviveAnySplitOfTheStream) {
  // The second payload is longer than 65535 bytes, so its length needs more than two bytes, and it
  // spans many pieces of 4096. The last one has the smallest length allowed, 2.
  const std::vector<std::string> payloads{R"({"op":"hello"})", std::string(70000, 'x'), "{}"};
  std::string stream;
  for (const auto& payload : payloads) stream += text(encode_packet(payload));
  EXPECT_EQ(stream.substr(0, 4), header(static_cast<uint32_t>(payloads[0].size()))) << "little-endian length first";

  // Pieces of 1 and 3 break inside the 4-byte length; the last size hands over the whole stream at
  // once, so one feed can complete several packets.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, stream.size()}) {
    PacketReader reader(packet_format);
    std::vector<std::string> got;
    for (size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
      while (auto packet = reader.next()) got.emplace_back(packet_payload(*packet));
    }
    EXPECT_EQ(got, payloads) << "fed in pieces of " << piece;
    // Nothing may be left over once the last payload is out.
    EXPECT_FALSE(reader.next());
  }
}

TEST(DesktopPackets, LengthsOutsideTheLimitsAreRefusedAfterTheGoodPacketsBeforeThem) {
  // The limits are inclusive: 2 bytes is the least and max_packet_payload the most, so these are
  // values just outside both ends and the largest that the field can hold.
  for (uint32_t bad : {0u, 1u, static_cast<uint32_t>(max_packet_payload + 1), 0xFFFFFFFFu}) {
    PacketReader reader(packet_format);
    // Only two bytes follow the bad length, so for the large values the refusal has to come from
    // the length itself and not from waiting for the payload.
    std::string stream = text(encode_packet("{}")) + header(bad) + "{}";
    reader.feed(stream.data(), stream.size());
    auto good = reader.next();
    ASSERT_TRUE(good);
    EXPECT_EQ(packet_payload(*good), "{}");
    try {
      reader.next();
      ADD_FAILURE() << "a packet of " << bad << " bytes was accepted";
    } catch (const PacketError& error) {
      EXPECT_NE(std::string(error.what()).find(std::to_string(bad)), std::string::npos) << error.what();
      EXPECT_EQ(error.code(), RPC_E_INVALID_DATA);
    }
  }
  // The encoder keeps the same limits as the reader, so it cannot produce a packet that the other
  // side would refuse.
  EXPECT_THROW(encode_packet(std::string(max_packet_payload + 1, ' ')), PacketError);
  EXPECT_THROW(encode_packet("x"), PacketError);
}

TEST(DesktopMessages, WellFormedMessagesOfEveryKindPass) {
  // Only acceptance is checked here, not the parsed values. The list shows what may vary: "close"
  // is null or a number, a control's id may be -1, and "text" may come with or without "control".
  for (const char* good :
       {R"({"op":"hello","program":"desk"})",
        R"({"op":"create","window":65536,"kind":"box","caption":"C","text":"T","visible":true,
               "buttons":[{"id":6,"text":"&Yes"},{"id":7,"text":"&No"}],"default":6,"close":null})",
        R"({"op":"create","window":65537,"kind":"box","caption":"C","text":"T","visible":true,
               "buttons":[{"id":1,"text":"OK"},{"id":2,"text":"Cancel"}],"default":1,"close":2})",
        R"({"op":"create","window":65540,"kind":"dialog","caption":"D","text":"","visible":false,"x":0,"y":0,
               "cx":187,"cy":171,"font":{"name":"MS Sans Serif","size":8},"controls":[{"id":-1,"kind":"static",
               "text":"City:","x":51,"y":33,"cx":14,"cy":8,"style":1342308354,"exstyle":0}]})",
        R"({"op":"text","window":65540,"control":201,"text":"Cardosa"})",
        R"({"op":"text","window":65540,"text":"New caption"})", R"({"op":"show","window":65540,"visible":true})",
        R"({"op":"destroy","window":65540})"}) {
    EXPECT_NO_THROW(parse_process_message(good)) << good;
  }
}

TEST(DesktopMessages, MalformedMessagesSayWhatIsWrong) {
  struct Case {
    const char* payload;
    const char* says;
  };
  // A payload is otherwise well formed where the refusal concerns a single field, so the reason
  // cannot come from another fault. In the dialog with two controls the first has an unknown field
  // "extra", yet the refusal is for the second, the bare number 5. In the last two cases, wrapping
  // to signed 64 bits would turn 18446744073709551615 into -1, and the low 16 bits of
  // 18446744073709486081 are 1, both of which could pass for ordinary ids.
  for (const Case& c : {
           Case{"[1,2]", "not a JSON object"},
           Case{"{\"op\":", "not JSON"},
           Case{R"({"window":1})", "lacks \"op\""},
           Case{R"({"op":"fly","window":1})", "unknown message \"fly\""},
           Case{R"({"op":"destroy","window":"1"})", "\"window\" has the wrong type"},
           Case{R"({"op":"destroy","window":0})", "outside its range"},
           Case{R"({"op":"create","window":1,"kind":"box","caption":"C","text":"T","visible":true,"buttons":[],
                    "default":1,"close":null})",
                "1 to 4 buttons"},
           Case{R"({"op":"create","window":1,"kind":"box","caption":"C","text":"T","visible":true,
                    "buttons":[{"id":1,"text":"OK"}],"default":1,"close":"x"})",
                "neither a result nor null"},
           Case{R"({"op":"create","window":1,"kind":"sheet","caption":"C","text":"T","visible":true})",
                "neither box nor dialog"},
           Case{R"({"op":"create","window":1,"kind":"dialog","caption":"C","text":"","visible":true,"x":0,"y":0,"cx":1,
                    "cy":1,"font":{"name":"F","size":8},"controls":[{"id":1,"kind":"button","text":"B","x":0,"y":0,
                    "cx":1,"cy":1,"style":0,"exstyle":0,"extra":1}, 5]})",
                "control is not an object"},
           Case{R"({"op":"create","window":1,"kind":"dialog","caption":"C","text":"","visible":true,"x":0,"y":0,"cx":1,
                    "cy":1,"font":{"name":"F","size":8},"controls":[{"id":1,"kind":"slider","text":"B","x":0,"y":0,
                    "cx":1,"cy":1,"style":0,"exstyle":0}]})",
                "unknown kind"},
           Case{R"({"op":"text","window":1})", "lacks \"text\""},
           Case{R"({"op":"create","window":1,"kind":"box","caption":"C","text":"T","visible":true,
                    "buttons":[{"id":1,"text":"OK"}],"default":1,"close":12})",
                "\"close\" is 12, outside its range"},
           // Numbers past the signed 64-bit range do not wrap into a field's range.
           Case{R"({"op":"text","window":1,"text":"","control":18446744073709551615})",
                "\"control\" is 18446744073709551615, outside its range"},
           Case{R"({"op":"create","window":1,"kind":"dialog","caption":"C","text":"","visible":true,"x":0,"y":0,"cx":1,
                    "cy":1,"font":{"name":"F","size":8},"controls":[{"id":18446744073709486081,"kind":"button",
                    "text":"B","x":0,"y":0,"cx":1,"cy":1,"style":0,"exstyle":0}]})",
                "\"id\" is 18446744073709486081"},
       }) {
    try {
      parse_process_message(c.payload);
      ADD_FAILURE() << "accepted: " << c.payload;
    } catch (const ProtocolError& error) {
      // Looks for a part of the message only, so the wording around it may change. An exception of
      // another type is not caught and fails the test.
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what() << " for " << c.payload;
    }
  }
}

}  // namespace
