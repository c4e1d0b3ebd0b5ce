// Requests that the exporter cannot serve, delivered into the object's apartment as a channel
// would deliver them: each is answered by a fault naming why, and the object still serves the
// next good call.
#include <innkeep/byte_writer.h>

#include "marshal_fixture.h"
#include "object_exporter.h"
#include "object_reference.h"
#include "orpc_header.h"
#include "rpc_packet.h"

namespace innkeep::test {
namespace {

using namespace innkeep::com;

struct RequestShape {
  bool name_object = true;
  uint16_t major = 5;
  rpc_packet_type type = rpc_packet_type::request;
};

// Lays out the ORPC header, padding and then the arguments, and wraps them in a packet of the
// wanted type. The defaults of the shape give a good request, so a case that changes one field has
// one cause for its fault.
std::vector<uint8_t> request_bytes(const GUID& ipid, uint16_t method, const std::vector<uint8_t>& arguments,
                                   RequestShape shape = {}) {
  byte_writer body;
  encode_orpc_this(body, orpc_this{.major = shape.major, .causality = {0x1234, 0, 0, {}}});
  // Pads the header to a multiple of 8, so the arguments start at an aligned offset whatever
  // length the header took.
  body.align(8);
  body.raw(arguments);
  rpc_packet packet{.type = shape.type, .call_id = 77, .body = rpc_request{}};
  // A response has no method or object to name, so the ipid, the method and name_object have no
  // effect here.
  if (shape.type == rpc_packet_type::response) {
    packet.body = rpc_response{.body = body.bytes()};
  } else {
    rpc_request request{.method = method, .body = body.bytes()};
    if (shape.name_object) request.object = ipid;
    packet.body = request;
  }
  return encode_rpc_packet(packet);
}

// The arguments of Combine(20, 22, null), three 32-bit words or 12 bytes. The tests send them as
// method 3, the first slot after the three of IUnknown.
std::vector<uint8_t> combine_arguments() {
  byte_writer out;
  out.u32(20);
  out.u32(22);
  out.u32(0);  // a null text
  return out.bytes();
}

// The status of a fault reply; S_OK for a response.
HRESULT answer_of(const CallReply& reply) {
  // Delivery and outcome are separate: a refused request still comes back with S_OK here, and the
  // refusal is in the packet of the body.
  EXPECT_EQ(reply.result, S_OK) << "the apartment delivered the call";
  rpc_packet packet = decode_rpc_packet(reply.body);
  if (auto* fault = std::get_if<rpc_fault>(&packet.body)) return fault->status;
  EXPECT_TRUE(std::holds_alternative<rpc_response>(packet.body));
  return S_OK;
}

struct FaultCase {
  // Becomes part of the generated test's name, so it must be unique in the suite and hold only
  // letters, digits and underscores.
  const char* name;
  HRESULT expected;
  // A function and not ready bytes, because the ipid exists only once the test has exported its
  // object.
  std::function<std::vector<uint8_t>(const GUID& ipid)> request;
};

class ExporterFaults : public Marshaling, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ExporterFaults, ABadRequestGetsAFaultAndCostsTheObjectNothing) {
  StaThread server;
  auto record = std::make_shared<Record>();
  // A table-strong reference keeps the object alive with no proxy made, until release_marshal_data
  // gives it back.
  std::vector<uint8_t> reference = export_from(server.apartment(), record, MSHLFLAGS_TABLESTRONG);
  GUID ipid = std::get<standard_reference>(decode_object_reference(reference).reference.body).ipid;

  EXPECT_EQ(answer_of(server.apartment().call(CallRequest{GUID_NULL, GetParam().request(ipid)}, serve_call)),
            GetParam().expected);
  EXPECT_EQ(answer_of(server.apartment().call(CallRequest{GUID_NULL, request_bytes(ipid, 3, combine_arguments())},
                                              serve_call)),
            S_OK);
  // Read after both calls, so a visit left by the bad request would make the count 2.
  EXPECT_EQ(record->taken().size(), 1u) << "only the good call reached the object";
  EXPECT_EQ(release_marshal_data(reference), S_OK);
  // The table reference was the last hold on the object, so it must be gone as soon as the release
  // returns; no wait is made for it.
  EXPECT_FALSE(record->alive);
}

// Takes one byte off the last value: the 12 bytes of combine_arguments become 11, which leaves the
// third word incomplete. The arguments must not be empty.
std::vector<uint8_t> truncated(std::vector<uint8_t> arguments) {
  arguments.pop_back();
  return arguments;
}

// Count and conformance both give the length of the IID array, and a good query has them equal.
// The ipid, a word and the count take 16 + 4 + 2 = 22 bytes, padding brings that to 24, the
// conformance ends at 28 and the IIDs follow.
std::vector<uint8_t> query_arguments(const GUID& ipid, uint16_t count, uint32_t conformance) {
  byte_writer out;
  out.raw(&ipid, sizeof ipid);
  out.u32(1);
  out.u16(count);
  out.align(4);
  out.u32(conformance);
  // The smaller number decides how many IIDs are written: a count of 1 with a conformance of 2
  // gets one.
  for (uint32_t i = 0; i < std::min<uint32_t>(count, conformance); ++i) out.raw(&IID_ITestRelay, sizeof(IID));
  return out.bytes();
}

// The cases follow a request inwards: the packet, its header, the ipid it names, the stub's method
// and arguments, then the same for calls to the remote unknown.
INSTANTIATE_TEST_SUITE_P(
    Requests, ExporterFaults,
    ::testing::Values(
        FaultCase{"no_packet", RPC_S_PROTOCOL_ERROR,
                  [](const GUID&) {
                    // Too short to hold even a packet's header, so decoding fails before there is
                    // an ipid or a method to look at.
                    return std::vector<uint8_t>{5, 0, 0};
                  }},
        FaultCase{"a_response", RPC_S_PROTOCOL_ERROR,
                  [](const GUID& ipid) {
                    return request_bytes(ipid, 3, combine_arguments(), {.type = rpc_packet_type::response});
                  }},
        FaultCase{"no_object", RPC_S_PROTOCOL_ERROR,
                  [](const GUID& ipid) { return request_bytes(ipid, 3, combine_arguments(), {.name_object = false}); }},
        FaultCase{"orpc_version_4", RPC_E_INVALID_HEADER,
                  [](const GUID& ipid) { return request_bytes(ipid, 3, combine_arguments(), {.major = 4}); }},
        FaultCase{"unknown_ipid", RPC_E_DISCONNECTED,
                  [](const GUID&) {
                    return request_bytes(GUID{1, 2, 3, {4}}, 3, combine_arguments());
                  }},
        FaultCase{"stub_method_out_of_range", RPC_E_INVALIDMETHOD,
                  [](const GUID& ipid) { return request_bytes(ipid, 9, combine_arguments()); }},
        FaultCase{"stub_arguments_cut", RPC_X_BAD_STUB_DATA,
                  [](const GUID& ipid) { return request_bytes(ipid, 3, truncated(combine_arguments())); }},
        FaultCase{"remote_unknown_method_9", RPC_E_INVALIDMETHOD,
                  [](const GUID& ipid) { return request_bytes(remote_unknown_ipid(ipid), 9, {}); }},
        FaultCase{"remote_query_cut", RPC_X_BAD_STUB_DATA,
                  [](const GUID& ipid) {
                    // Count and conformance agree here; the fault comes from the 44 bytes of
                    // arguments ending one byte early, inside the IID.
                    return request_bytes(remote_unknown_ipid(ipid), remote_unknown_method::query_interface,
                                         truncated(query_arguments(ipid, 1, 1)));
                  }},
        FaultCase{"remote_query_counts_differ", RPC_X_BAD_STUB_DATA,
                  [](const GUID& ipid) {
                    return request_bytes(remote_unknown_ipid(ipid), remote_unknown_method::query_interface,
                                         query_arguments(ipid, 1, 2));
                  }},
        FaultCase{"remote_query_of_unknown_ipid", RPC_E_DISCONNECTED,
                  [](const GUID& ipid) {
                    // The packet itself names a good remote unknown; the ipid that nobody exported
                    // is inside the arguments. In unknown_ipid it is the packet's own object.
                    return request_bytes(remote_unknown_ipid(ipid), remote_unknown_method::query_interface,
                                         query_arguments(GUID{9, 9, 9, {9}}, 1, 1));
                  }}),
    [](const auto& param) { return std::string(param.param.name); });

// The ipid is good and its apartment still runs, so the answer is RPC_E_WRONG_THREAD and not the
// RPC_E_DISCONNECTED of an unknown ipid.
TEST_F(Marshaling, ACallDeliveredToAnotherApartmentThanItsObjectsIsRefused) {
  StaThread server;
  auto record = std::make_shared<Record>();
  std::vector<uint8_t> reference = export_from(server.apartment(), record, MSHLFLAGS_TABLESTRONG);
  GUID ipid = std::get<standard_reference>(decode_object_reference(reference).reference.body).ipid;
  StaThread elsewhere;
  EXPECT_EQ(answer_of(elsewhere.apartment().call(CallRequest{GUID_NULL, request_bytes(ipid, 3, combine_arguments())},
                                                 serve_call)),
            RPC_E_WRONG_THREAD);
  // The refusal has to come before the stub runs, since Combine would log a visit from whichever
  // thread ran it.
  EXPECT_TRUE(record->taken().empty());
  EXPECT_EQ(release_marshal_data(reference), S_OK);
}

}  // namespace
}  // namespace innkeep::test
