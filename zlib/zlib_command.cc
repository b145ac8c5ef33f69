#include "zlib/zlib_command.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string_view>

#include <zlib.h>

#include "zlib/output_buffer.h"
#include "zlib/zlib_error.h"
#include "zlib/zlib_stream.h"

namespace vandrel {
namespace {

// The command's options in table order; the index error lists them in this order.
constexpr const char* kOptions[] = {"adler32",    "crc32",   "compress",    "deflate",
                                    "decompress", "inflate", "sdecompress", "sinflate",
                                    nullptr};
enum Option {
  kAdler32, kCrc32, kCompress, kDeflate, kDecompress, kInflate, kSdecompress, kSinflate
};

// Subcommands of the interpreter's own zlib command that are not options of ours; a call naming
// one of them (or a unique abbreviation) goes to the replaced command.
constexpr const char* kPassedOn[] = {"gunzip", "gzip", "push", "stream", nullptr};

constexpr const char* kUsage = "option data ?...?";
constexpr int kZlibWindowBits = 15;
constexpr int kRawWindowBits = -15;
constexpr int kMemoryLevel = 9;
constexpr int kDefaultLevel = Z_DEFAULT_COMPRESSION;
constexpr int kDefaultFirstBuffer = 16384;
// The most output decompression sets aside before it has produced any.
constexpr int kFirstOutputCap = 1 << 20;

// The interpreter's own zlib command, kept when ours replaced it. Its delete procedure, if any,
// is run when our command is deleted, since the command itself no longer exists.
struct ReplacedCommand {
  bool present = false;
  Tcl_CmdInfo info{};
};

// True when the word abbreviates none of our options, not even ambiguously ("s" stands for
// sdecompress or sinflate, so it stays ours), and names one of the replaced command's own.
bool isPassedOn(Tcl_Obj* word) {
  const std::string_view text = Tcl_GetString(word);
  for (const char* const* option = kOptions; *option != nullptr; ++option) {
    if (std::string_view(*option).starts_with(text)) return false;
  }
  int index;
  return Tcl_GetIndexFromObj(nullptr, word, kPassedOn, "option", 0, &index) == TCL_OK;
}

// Checksums are 32-bit unsigned values shown as 32-bit signed integers, and start values are read
// back the same way.
int checksum(Option option, int start, const unsigned char* data, int length) {
  const uLong from = static_cast<uint32_t>(start);
  const uLong sum = option == kAdler32 ? adler32(from, data, static_cast<uInt>(length))
                                       : crc32(from, data, static_cast<uInt>(length));
  return static_cast<int32_t>(static_cast<uint32_t>(sum));
}

// Compresses data in one pass into a result sized n + n / 1000 + 12 bytes; output that does not fit
// is a buffer error. The result is built in place as the interpreter's result.
int compressData(Tcl_Interp* interp, const unsigned char* data, int length, int level,
                 int window_bits) {
  z_stream stream{};
  int code =
      deflateInit2(&stream, level, Z_DEFLATED, window_bits, kMemoryLevel, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) return zlibFailure(interp, code);
  const int64_t bound = int64_t{length} + length / 1000 + 12;
  OutputBuffer output(interp);
  if (!output.growTo(stream, static_cast<int>(bound > INT_MAX ? INT_MAX : bound))) {
    deflateEnd(&stream);
    return zlibFailure(interp, Z_MEM_ERROR);
  }
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(length);
  code = deflate(&stream, Z_FINISH);
  if (code != Z_STREAM_END) {
    deflateEnd(&stream);
    return zlibFailure(interp, code == Z_OK ? Z_BUF_ERROR : code);
  }
  code = deflateEnd(&stream);
  if (code != Z_OK) return zlibFailure(interp, code);
  output.finish(stream);
  return TCL_OK;
}

// One inflation step of a whole decompression: Z_STREAM_END, Z_BUF_ERROR when it needs more output
// space, or the library's failure code. data is followed by one extra zero byte, which raw
// inflation may need as a dummy byte at its end; it is given only once data is used up.
int inflateStep(z_stream& stream, bool& dummy_given) {
  static const unsigned char kDummy = 0;
  for (;;) {
    const int code = inflate(&stream, Z_FINISH);
    if (code == Z_STREAM_END) return code;
    if (code != Z_OK && code != Z_BUF_ERROR) return code;
    if (stream.avail_in != 0 || dummy_given) return Z_BUF_ERROR;
    dummy_given = true;
    stream.next_in = const_cast<unsigned char*>(&kDummy);
    stream.avail_in = 1;
  }
}

// Decompresses data in one run into an output that starts at first_size bytes (at least 1, at
// most kFirstOutputCap: the output grows as needed anyway) and doubles whenever it fills.
// Inflation continues into the grown output instead of restarting, with the same outcome. A step
// that stops short of the end with output space left (truncated input) fails with the buffer error
// instead of growing the output without end; output that cannot grow (no memory, or the largest
// byte array) fails with "insufficient memory".
int decompressData(Tcl_Interp* interp, const unsigned char* data, int length, int first_size,
                   int window_bits) {
  z_stream stream{};
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(length);
  int code = inflateInit2(&stream, window_bits);
  if (code != Z_OK) return zlibFailure(interp, code);
  OutputBuffer output(interp);
  bool grown = output.growTo(stream, std::clamp(first_size, 1, kFirstOutputCap));
  bool dummy_given = false;
  while (grown) {
    code = inflateStep(stream, dummy_given);
    if (code == Z_STREAM_END) {
      code = inflateEnd(&stream);
      if (code != Z_OK) return zlibFailure(interp, code);
      output.finish(stream);
      return TCL_OK;
    }
    if (code != Z_BUF_ERROR || stream.avail_out != 0) break;
    grown = output.grow(stream, INT_MAX);
  }
  inflateEnd(&stream);
  return zlibFailure(interp, grown ? code : Z_MEM_ERROR);
}

/*
 * zlib option data ?extra?
 *   adler32 / crc32: the checksum of data continued from extra (default 1 / 0), as an integer.
 *   compress / deflate: data compressed at level extra (default -1) in the zlib format / raw.
 *   decompress / inflate: data decompressed from the zlib format / raw deflate, with a first
 *     output buffer of extra bytes (default 16384).
 *   sdecompress / sinflate: creates the stream object command named data (extra is unused);
 *     empty result.
 *   Library failures leave the library's text for the code as the only error message. Calls
 *   naming one of the replaced command's own subcommands go to that command unchanged.
 */
int zlibCommand(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const auto* replaced = static_cast<const ReplacedCommand*>(client_data);
  if (objc >= 2 && replaced->present && isPassedOn(objv[1])) {
    return replaced->info.objProc(replaced->info.objClientData, interp, objc, objv);
  }
  if (objc < 3 || objc > 4) {
    Tcl_WrongNumArgs(interp, 1, objv, kUsage);
    return TCL_ERROR;
  }
  // The fourth word is checked first, whatever the option.
  const bool has_extra = objc == 4;
  int extra = 0;
  if (has_extra && Tcl_GetIntFromObj(interp, objv[3], &extra) != TCL_OK) return TCL_ERROR;
  int option;
  if (Tcl_GetIndexFromObj(interp, objv[1], kOptions, "option", 0, &option) != TCL_OK) {
    return TCL_ERROR;
  }
  int length;
  const unsigned char* data = Tcl_GetByteArrayFromObj(objv[2], &length);
  switch (static_cast<Option>(option)) {
    case kAdler32:
    case kCrc32: {
      const int start = has_extra ? extra : option == kAdler32 ? 1 : 0;
      Tcl_SetObjResult(interp,
                       Tcl_NewIntObj(checksum(static_cast<Option>(option), start, data, length)));
      return TCL_OK;
    }
    case kCompress:
    case kDeflate:
      return compressData(interp, data, length, has_extra ? extra : kDefaultLevel,
                          option == kCompress ? kZlibWindowBits : kRawWindowBits);
    case kDecompress:
    case kInflate:
      return decompressData(interp, data, length, has_extra ? extra : kDefaultFirstBuffer,
                            option == kDecompress ? kZlibWindowBits : kRawWindowBits);
    case kSdecompress:
    case kSinflate:
      return createZlibStream(interp, Tcl_GetString(objv[2]),
                              option == kSdecompress ? kZlibWindowBits : kRawWindowBits);
  }
  return TCL_ERROR;
}

void deleteZlibCommand(ClientData client_data) {
  std::unique_ptr<ReplacedCommand> replaced(static_cast<ReplacedCommand*>(client_data));
  if (replaced->present && replaced->info.deleteProc != nullptr) {
    replaced->info.deleteProc(replaced->info.deleteData);
  }
}

// Takes over the interpreter's current zlib command, if any: its delete procedure is detached so
// that replacing the command leaves the procedure's data alive for our command to use.
std::unique_ptr<ReplacedCommand> takeOverCommand(Tcl_Interp* interp, const char* name) {
  auto replaced = std::make_unique<ReplacedCommand>();
  replaced->present = Tcl_GetCommandInfo(interp, name, &replaced->info) != 0 &&
                      replaced->info.isNativeObjectProc != 0;
  if (replaced->present) {
    Tcl_CmdInfo detached = replaced->info;
    detached.deleteProc = nullptr;
    detached.deleteData = nullptr;
    Tcl_SetCommandInfo(interp, name, &detached);
  }
  return replaced;
}

// Puts our command in place of the interpreter's zlib command, unless it is there already.
void installCommand(Tcl_Interp* interp) {
  constexpr const char* kName = "::zlib";
  Tcl_CmdInfo current;
  if (Tcl_GetCommandInfo(interp, kName, &current) != 0 && current.objProc == zlibCommand) return;
  std::unique_ptr<ReplacedCommand> replaced = takeOverCommand(interp, kName);
  Tcl_CreateObjCommand(interp, kName, zlibCommand, replaced.release(), deleteZlibCommand);
}

}  // namespace
}  // namespace vandrel

extern "C" int Zlib_Init(Tcl_Interp* interp) {
  vandrel::installCommand(interp);
  if (Tcl_PkgPresentEx(interp, "zlib", nullptr, 0, nullptr) != nullptr) return TCL_OK;
  Tcl_ResetResult(interp);
  return Tcl_PkgProvide(interp, "zlib", "1.1");
}
