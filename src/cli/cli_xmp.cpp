// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_xmp.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include "cli_codecs.h"
#include "cli_exiv2.h"

namespace prisel::cli {

// Converts XMP metadata between one packet and the form used in JPEG, where a large packet becomes
// a standard part plus an extended part cut into segment bodies. When reading, the name found in
// the standard part selects the bodies to join, and the joined text can then be merged with the
// standard part. When writing, the properties are divided by size and the extended part is encoded
// first, because its digest goes into both the standard part and the bodies. The only state kept
// between calls is the namespace registration.
const char kExtendedXmpSignature[35] = "http://ns.adobe.com/xmp/extension/";

namespace {

constexpr std::size_t NAME_BYTES = 32, HEAD_BYTES = NAME_BYTES + 8;
const char kNoteNamespace[] = "http://ns.adobe.com/xmp/note/";
const char kNameKey[] = "Xmp.xmpNote.HasExtendedXMP";

// MD5 (RFC 1321) of `data`.
std::array<std::uint8_t, 16>
md5 (const std::string &data)
{
  static const std::uint32_t k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
  };
  static const int shift[4][4] = { { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 } };
  std::uint32_t h[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
  // Padding brings the message to a multiple of 64 bytes: one 0x80 byte, zeros up to 56 modulo 64,
  // then the 8-byte length in bits. So 3 bytes of data make one block, but 56 bytes make two, as
  // the 0x80 leaves no room for the length.
  std::string m = data;
  m += '\x80';
  while (m.size () % 64 != 56)
    m += '\0';
  const std::uint64_t bits = static_cast<std::uint64_t> (data.size ()) * 8;
  for (int i = 0; i < 8; i++)
    m += static_cast<char> (bits >> (8 * i));
  for (std::size_t at = 0; at < m.size (); at += 64)
    {
      std::uint32_t w[16];
      for (int i = 0; i < 16; i++)
        {
          w[i] = 0;
          for (int b = 3; b >= 0; b--)
            w[i] = (w[i] << 8) | static_cast<std::uint8_t> (m[at + 4 * i + b]);
        }
      std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
      for (int i = 0; i < 64; i++)
        {
          std::uint32_t f;
          int g;
          if (i < 16)
            f = (b & c) | (~b & d), g = i;
          else if (i < 32)
            f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
          else if (i < 48)
            f = b ^ c ^ d, g = (3 * i + 5) % 16;
          else
            f = c ^ (b | ~d), g = (7 * i) % 16;
          const std::uint32_t t = a + f + k[i] + w[g];
          const int s = shift[i / 16][i % 4];
          a = d;
          d = c;
          c = b;
          // The two shifts rotate t left by s. As s lies between 4 and 23, neither shift reaches
          // 32, which would be undefined.
          b = b + ((t << s) | (t >> (32 - s)));
        }
      h[0] += a, h[1] += b, h[2] += c, h[3] += d;
    }
  std::array<std::uint8_t, 16> out;
  for (int i = 0; i < 16; i++)
    out[i] = static_cast<std::uint8_t> (h[i / 4] >> (8 * (i % 4)));
  return out;
}

// The registration is process-wide, so the flag lets one thread do it while others wait. It has to
// come before kNameKey is used as a key, since Exiv2 resolves the prefix.
void
register_note_namespace ()
{
  static std::once_flag once;
  std::call_once (once, [] { Exiv2::XmpProperties::registerNs (kNoteNamespace, "xmpNote"); });
}

bool
decode (const std::string &packet, Exiv2::XmpData &data, const char *what, std::string *why)
{
  try
    {
      if (Exiv2::XmpParser::decode (data, packet) == 0)
        return true;
      *why = std::string ("the ") + what + " cannot be parsed";
    }
  catch (const std::exception &e)
    {
      *why = std::string ("the ") + what + " cannot be parsed: " + one_line (e.what ());
    }
  return false;
}

// An exception and a non-zero result both become false, with no reason given; the caller supplies
// one or treats the failure as a part that does not fit.
bool
encode (const Exiv2::XmpData &data, std::uint16_t flags, std::string *packet)
{
  try
    {
      return Exiv2::XmpParser::encode (*packet, data, flags) == 0;
    }
  catch (const std::exception &)
    {
      return false;
    }
}

// Only the end of the key is compared, so the property is recognised under whatever prefix it has.
bool
is_name_key (const std::string &key)
{
  const std::string tail = ".HasExtendedXMP";
  return key.size () >= tail.size () && key.compare (key.size () - tail.size (), tail.size (), tail) == 0;
}

// The caller must make sure that four bytes are there. The cast to unsigned keeps a byte of 0x80
// or more from being sign-extended over the bits already read.
std::uint32_t
be32 (const std::string &s, std::size_t at)
{
  std::uint32_t v = 0;
  for (int i = 0; i < 4; i++)
    v = (v << 8) | static_cast<std::uint8_t> (s[at + i]);
  return v;
}

void
put_be32 (std::string &s, std::uint32_t v)
{
  for (int i = 3; i >= 0; i--)
    s += static_cast<char> (v >> (8 * i));
}

// The top-level property of a key: "Xmp.xmpMM.History[1]/stEvt:action"
// belongs to "Xmp.xmpMM.History".
std::string
top_level (const std::string &key)
{
  // Starting at 4 skips "Xmp.", so the dot found is the one after the prefix. In the example above
  // it is at 9 and the bracket at 17, which leaves the first 17 characters.
  const std::size_t prefix_end = key.find ('.', 4);
  const std::size_t end = key.find_first_of ("[/", prefix_end == std::string::npos ? 0 : prefix_end);
  return key.substr (0, end);
}

} // namespace

std::string
xmp_digest (const std::string &extended)
{
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t b : md5 (extended))
    {
      s += hex[b >> 4];
      s += hex[b & 15];
    }
  return s;
}

std::string
extended_xmp_name (const std::string &standard)
{
  // Found in the text, so that it is found in a packet that cannot be
  // parsed too: HasExtendedXMP="..." or <xmpNote:HasExtendedXMP>...<.
  for (std::size_t at = standard.find ("HasExtendedXMP"); at != std::string::npos;
       at = standard.find ("HasExtendedXMP", at + 1))
    {
      // 14 is the length of HasExtendedXMP. A match that is not followed by 32 hexadecimal digits,
      // such as the one in a closing tag, is passed over and the search goes on.
      std::size_t v = at + 14;
      while (v < standard.size () && (standard[v] == ' ' || standard[v] == '=' || standard[v] == '"'
                                      || standard[v] == '\'' || standard[v] == '>'))
        v++;
      if (v + NAME_BYTES <= standard.size ()
          && std::all_of (standard.begin () + static_cast<long> (v), standard.begin () + static_cast<long> (v + NAME_BYTES),
                          [] (char c) { return std::isxdigit (static_cast<unsigned char> (c)); }))
        return standard.substr (v, NAME_BYTES);
    }
  return "";
}

bool
join_extended_xmp (const std::vector<std::string> &bodies, const std::string &name, std::string *extended,
                   std::string *why)
{
  std::map<std::uint32_t, const std::string *> pieces; // by offset
  std::uint32_t total = 0;
  bool any = false;
  for (const std::string &b : bodies)
    {
      if (b.size () < HEAD_BYTES || b.compare (0, NAME_BYTES, name) != 0)
        continue;
      const std::uint32_t whole = be32 (b, NAME_BYTES), offset = be32 (b, NAME_BYTES + 4);
      // Testing offset > whole first keeps whole - offset from wrapping round. With a whole of 100
      // and an offset of 60, a piece of more than 40 bytes is refused.
      if ((any && whole != total) || offset > whole || b.size () - HEAD_BYTES > whole - offset)
        {
          *why = "its pieces disagree";
          return false;
        }
      total = whole;
      any = true;
      // A later body with the same offset replaces the earlier one. The map points into bodies
      // without copying, and its order by offset is what the coverage check and the final
      // appending rely on.
      pieces[offset] = &b;
    }
  // The pieces must cover the whole, each byte once, before it is made.
  std::uint32_t covered = 0;
  // With a total of 100 and a first piece of 60 bytes at 0, a second at 50 overlaps and is
  // refused, while one at 70 leaves a gap: the loop stops and the error below reports 60 of 100
  // bytes.
  for (const auto &[offset, b] : pieces)
    {
      if (offset < covered)
        {
          *why = "its pieces disagree";
          return false;
        }
      if (offset != covered)
        break;
      covered += static_cast<std::uint32_t> (b->size () - HEAD_BYTES);
    }
  if (!any || covered != total)
    {
      *why = "it is incomplete (" + std::to_string (covered) + " of " + std::to_string (total) + " bytes)";
      return false;
    }
  extended->clear ();
  extended->reserve (total);
  for (const auto &[offset, b] : pieces)
    extended->append (*b, HEAD_BYTES, std::string::npos);
  return true;
}

bool
merge_extended_xmp (const std::string &standard, const std::string &extended, std::string *merged, std::string *why)
{
  Exiv2::XmpData all, more;
  if (!decode (standard, all, "packet", why) || !decode (extended, more, "extended packet", why))
    return false;
  // Where both parts hold a key, the standard part's value is kept.
  for (const auto &d : more)
    if (all.findKey (Exiv2::XmpKey (d.key ())) == all.end ())
      all.add (d);
  // The merged packet has no extended part, so the property that names one must go.
  for (auto it = all.begin (); it != all.end ();)
    it = is_name_key (it->key ()) ? all.erase (it) : it + 1;
  if (!encode (all, Exiv2::XmpParser::useCompactFormat, merged))
    {
      *why = "the joined packet cannot be written";
      return false;
    }
  return true;
}

std::vector<std::string>
extended_xmp_bodies (const std::string &extended, const std::string &name, std::size_t max_body)
{
  std::vector<std::string> bodies;
  // max_body must be more than 40, since what remains is the loop's step. With 100, a body carries
  // up to 60 bytes: an extended part of 100 bytes gives pieces at 0 and 60, the second cut to 40
  // by append. An empty part gives no bodies.
  const std::size_t piece = max_body - HEAD_BYTES;
  for (std::size_t at = 0; at < extended.size (); at += piece)
    {
      std::string b = name;
      put_be32 (b, static_cast<std::uint32_t> (extended.size ()));
      put_be32 (b, static_cast<std::uint32_t> (at));
      b.append (extended, at, piece);
      bodies.push_back (std::move (b));
    }
  return bodies;
}

bool
split_xmp_for_jpeg (const std::string &packet, std::size_t max_standard, std::size_t max_body, std::string *standard,
                    std::vector<std::string> *extended_bodies, std::string *why, const Exiv2::XmpData *parsed)
{
  register_note_namespace ();
  Exiv2::XmpData all;
  if (parsed && !parsed->empty ())
    all = *parsed;
  else if (!decode (packet, all, "packet", why))
    return false;
  // A name left from an earlier split would point to an extended part that no longer belongs to
  // this packet; a new one is added only if a split is needed.
  for (auto it = all.begin (); it != all.end ();)
    it = is_name_key (it->key ()) ? all.erase (it) : it + 1;
  const std::uint16_t compact = Exiv2::XmpParser::useCompactFormat;
  extended_bodies->clear ();
  if (encode (all, compact, standard) && standard->size () <= max_standard)
    return true;

  // Whole top-level properties, in their order; the smallest stay in the
  // standard part, as many as fit beside the name of the rest.
  std::vector<std::string> tops;
  // The map sorts by key, so tops records the order in which the properties first appear.
  std::map<std::string, Exiv2::XmpData> groups;
  for (const auto &d : all)
    {
      const std::string top = top_level (d.key ());
      auto [it, added] = groups.try_emplace (top);
      if (added)
        tops.push_back (top);
      it->second.add (d);
    }
  std::vector<std::size_t> size (tops.size ());
  for (std::size_t i = 0; i < tops.size (); i++)
    {
      std::string p;
      // SIZE_MAX marks a property that cannot be encoded by itself; it ranks last and ends the
      // estimate below.
      size[i] = encode (groups[tops[i]], compact, &p) ? p.size () : SIZE_MAX;
    }
  // rank[i]: the place of tops[i] among them by size, the smallest first.
  std::vector<std::size_t> by_size (tops.size ()), rank (tops.size ());
  for (std::size_t i = 0; i < by_size.size (); i++)
    by_size[i] = i;
  std::stable_sort (by_size.begin (), by_size.end (), [&size] (std::size_t a, std::size_t b) { return size[a] < size[b]; });
  for (std::size_t r = 0; r < by_size.size (); r++)
    rank[by_size[r]] = r;
  auto part = [&] (std::size_t first, std::size_t last, bool with_name, const std::string &name) {
    Exiv2::XmpData d;
    if (with_name)
      d[kNameKey] = name;
    for (std::size_t i = 0; i < tops.size (); i++) // in the packet's order
      if (rank[i] >= first && rank[i] < last)
        for (const auto &x : groups[tops[i]])
          d.add (x);
    return d;
  };
  // The standard part only grows with what it keeps.  The most that fit
  // are found from an estimate that counts each property's own encoding
  // (its namespace declared again each time, so it says too much rather
  // than too little), then by doubling and halving: every trial is about
  // the size of a segment, however many properties there are (Exiv2's
  // encoding takes time growing with the square of what it encodes).
  const std::string placeholder (NAME_BYTES, '0');
  // The placeholder is as long as a real digest, so a trial can measure the standard part before
  // the extended part, and thus its digest, exists.
  auto fits = [&] (std::size_t kept) {
    std::string trial;
    return encode (part (0, kept, true, placeholder), compact, &trial) && trial.size () <= max_standard;
  };
  std::string empty, named;
  const std::size_t wrapper = encode (Exiv2::XmpData (), compact, &empty) ? empty.size () : 0;
  std::size_t kept = 0;
  if (encode (part (0, 0, true, placeholder), compact, &named))
    for (std::size_t estimate = named.size (); kept < by_size.size (); kept++)
      {
        const std::size_t one = size[by_size[kept]];
        // The wrapper is already counted in the named packet, so it is taken off each property.
        // With named 300, wrapper 200 and sizes 250 and 260, the estimate goes to 350 and then
        // 410; a limit of 400 gives kept = 1.
        estimate += one > wrapper ? one - wrapper : one;
        if (one == SIZE_MAX || estimate > max_standard)
          break;
      }
  std::size_t lo = 0, hi = kept; // lo fits; the most that fit are at most hi
  if (fits (kept))
    {
      lo = kept;
      hi = by_size.size ();
      // From lo = 10 the trials are 11, 13, 17 and 25. If 25 is the first that fails, lo is 17 and
      // hi 24, and the halving below starts at 21.
      for (std::size_t step = 1; lo < hi; step *= 2)
        {
          const std::size_t next = std::min (hi, lo + step);
          if (!fits (next))
            {
              hi = next - 1;
              break;
            }
          lo = next;
        }
    }
  while (lo < hi)
    {
      // Rounding up makes the loop end: with lo = 4 and hi = 5, rounding down would try 4 again
      // and again.
      const std::size_t mid = lo + (hi - lo + 1) / 2;
      if (fits (mid))
        lo = mid;
      else
        hi = mid - 1;
    }
  kept = lo;
  std::string extended;
  // The order matters: the digest is taken from the finished extended text. The last size test is
  // still needed, because when the estimate does not fit, the halving can end at 0 without having
  // tried it.
  if (!encode (part (kept, tops.size (), false, ""), compact | Exiv2::XmpParser::omitPacketWrapper, &extended)
      || !encode (part (0, kept, true, xmp_digest (extended)), compact, standard) || standard->size () > max_standard)
    {
      *why = "no split fits";
      return false;
    }
  *extended_bodies = extended_xmp_bodies (extended, xmp_digest (extended), max_body);
  return true;
}

} // namespace prisel::cli
