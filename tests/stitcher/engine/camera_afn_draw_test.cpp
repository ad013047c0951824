// Table selection, mesh building, the loading rules and the quarter-turn resampler of the older tables.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "afn_table_builder.h"
#include "meta/meta_builder.h"
#include "stitcher/engine/afn_table_loader.h"
#include "stitcher/engine/camera_afn_draw.h"
#include "stitcher/engine/normalized_afn.h"
#include "tests/support/box_builder.h"
#include "tests/support/temp_dir.h"
#include "mp4/container.h"

namespace {

using namespace afntest;

// Feeds synthetic calibration tables to the mesh loader and checks the whole path: recognising a
// table, converting its entries to texture coordinates, building the triangle strip and reading
// tables from movie boxes. Expected values are worked out from the ramp in `standard`, where
// column c and row r hold 100 + 10c and 200 + 10r. The last group tests the resampler on its own,
// with tables whose values show which cell was read. No test here makes a GL context.
constexpr int32_t kTern = MetaBuilder::CAMERA_TERN, kLark = MetaBuilder::CAMERA_LARK,
                  kWren = MetaBuilder::CAMERA_WREN, kKite = MetaBuilder::CAMERA_KITE,
                  kIbis = MetaBuilder::CAMERA_IBIS;

// These tables are built on first use and kept until the program ends, so the case lists can hold
// pointers to them. A test that needs a damaged table changes a copy.
const Bytes& table1952() { static const Bytes t = standard(kMagic1952, 113, 57); return t; }
const Bytes& table1952V2() { static const Bytes t = standard(kMagic1952V2, 113, 57); return t; }
const Bytes& table2944() { static const Bytes t = standard(kMagic2944, 169, 85); return t; }
const Bytes& tableIbis() { static const Bytes t = standard(kMagicIbis, 211, 106); return t; }

CameraAfnDraw::Stitching noStitching() { return {}; }
// A complete geometry: the sampling rate scales sensor units to movie pixels about the two
// centres. A test below clears the rate to make it invalid.
CameraAfnDraw::Stitching validStitching() {
  CameraAfnDraw::Stitching s;
  s.convertVersion = 1;
  s.fishImgCenter = {1488, 1500};
  s.fishMovCenter = {480, 470};
  s.samplingRate = 0.3225f;
  return s;
}

// The lengths matter because they are part of how a table is recognised: 8 + 113 × 57 × 8 = 51536,
// 8 + 169 × 85 × 8 = 114928 and 8 + 211 × 106 × 8 = 178936 bytes.
TEST(CalibrationTableTest, LengthsAreEightPlusTheGrid) {
  EXPECT_EQ(table1952().size(), CameraAfnDraw::kLength1952);
  EXPECT_EQ(table2944().size(), CameraAfnDraw::kLength2944);
  EXPECT_EQ(tableIbis().size(), CameraAfnDraw::kLength2944Ibis);
}

TEST(CalibrationTableTest, SelectionByLengthMagicCameraAndWidth) {
  // Each damaged copy differs from a good table in one respect, the magic or the length, so a
  // refusal can be put down to that alone.
  Bytes wrongMagic2944 = table2944();
  wrongMagic2944[1] = 0x55;
  Bytes ibisMagicAt2944Length = table2944();
  std::copy(kMagicIbis, kMagicIbis + 4, ibisMagicAt2944Length.begin());
  Bytes wrong1952 = table1952();
  wrong1952[3] = 0x02;
  Bytes shorter = table2944();
  shorter.pop_back();
  struct Case {
    const char* what;
    const Bytes* bytes;
    int32_t camera;
    int32_t width;
    int type;
  };
  // Type 0 means refused. The widths 2048 and 2049 stand on either side of the switch between the
  // two conversions, and kIbis + 1 shows that the camera is compared by order and not by equality.
  const Case cases[] = {
      {"1952 v1, any camera", &table1952(), 0, 1920, 1},
      {"1952 v1 ignores the width", &table1952(), kIbis, 3840, 1},
      {"1952 v2", &table1952V2(), kTern, 1920, 2},
      {"1952 bad magic", &wrong1952, kTern, 1920, 0},
      {"2944 from an unknown camera", &table2944(), 0, 1920, 3},
      {"2944 from Lark", &table2944(), kLark, 1920, 3},
      {"2944 from Wren at 4K", &table2944(), kWren, 3840, 3},
      {"2944 from Kite at 1920", &table2944(), kKite, 1920, 4},
      {"2944 from Kite at 2048", &table2944(), kKite, 2048, 4},
      {"2944 from Kite at 2049", &table2944(), kKite, 2049, 5},
      {"2944 from Kite at 3840", &table2944(), kKite, 3840, 5},
      {"2944 from Ibis at 3840", &table2944(), kIbis, 3840, 5},
      {"2944 bad magic", &wrongMagic2944, kKite, 1920, 0},
      {"Ibis magic at the 2944 length", &ibisMagicAt2944Length, kIbis, 1920, 0},
      {"Ibis table from Ibis at 1920", &tableIbis(), kIbis, 1920, 6},
      {"Ibis table from Ibis at 3840", &tableIbis(), kIbis, 3840, 7},
      {"Ibis table from a later camera", &tableIbis(), kIbis + 1, 2049, 7},
      {"Ibis table from Kite", &tableIbis(), kKite, 3840, 0},
      {"Ibis table from an unknown camera", &tableIbis(), 0, 1920, 0},
      {"one byte short", &shorter, kKite, 1920, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraAfnDraw::checkTableVersion(c.bytes->data(), c.bytes->size(), c.camera, c.width), c.type) << c.what;
  }
  // A null payload and one shorter than the magic must be refused without being read as a table.
  EXPECT_EQ(CameraAfnDraw::checkTableVersion(nullptr, 0, kKite, 1920), 0);
  const uint8_t three[3] = {0x70, 0x38, 0x20};
  EXPECT_EQ(CameraAfnDraw::checkTableVersion(three, 3, kKite, 1920), 0);
}

TEST(CalibrationTableTest, ConversionFormulas) {
  // 1446 / 3 - 6 = 476, and 476 / 960 is about 0.496. The results are fractions of one lens
  // picture, not yet of the frame that holds both.
  EXPECT_FLOAT_EQ(CameraAfnDraw::afn2944to960(1446.0f), (1446.0f / 3.0f - 6.0f) / 960.0f);
  EXPECT_FLOAT_EQ(CameraAfnDraw::afn2944to960_2K(1446.0f), (1446.0f / 2.825f - 36.1062f) / 960.0f);
  // Both constants are those of the 960 form scaled by two, so the two forms give the same
  // fraction for the same entry.
  EXPECT_FLOAT_EQ(CameraAfnDraw::afn2944to1920(1446.0f), (1446.0f / 1.4125f - 72.2124f) / 1920.0f);
  EXPECT_FLOAT_EQ(CameraAfnDraw::afn2944to960_Ibis_2K(1446.0f), (1446.0f / 3.7333333f - 8.571442f) / 960.0f);
  EXPECT_FLOAT_EQ(CameraAfnDraw::afn2944to1920_Ibis_4K(1446.0f), (1446.0f * 0.5f + 48.0f) / 1920.0f);
}

// Lens A in the right half and lens B in the left for types 3 … 8; the entry's conversion per type.
TEST(CalibrationTableTest, MeshOf2944TablesUsesTheTypeAndTheHalf) {
  struct Case {
    int32_t camera, width;
    float (*convert)(float);
  };
  const Case cases[] = {{kLark, 1920, CameraAfnDraw::afn2944to960},
                        {kKite, 1920, CameraAfnDraw::afn2944to960_2K},
                        {kKite, 3840, CameraAfnDraw::afn2944to1920}};
  for (const Case& c : cases) {
    CameraAfnDraw a, b;
    // load2 builds lens A and load builds lens B from the same bytes, so differences between the
    // two meshes come from the lens and not from the table.
    ASSERT_TRUE(a.load2(table2944().data(), table2944().size(), c.camera, c.width, noStitching()));
    ASSERT_TRUE(b.load(table2944().data(), table2944().size(), c.camera, c.width, noStitching()));
    // Entry (c = 7, r = 3) is (170, 230).
    const auto& va = a.vertices()[3 * 169 + 7];
    const auto& vb = b.vertices()[3 * 169 + 7];
    // For Lark, 170 / 3 - 6 = 50.67 and 50.67 / 960 = 0.0528; halved, that is 0.0264 for lens B,
    // and lens A adds 0.5 to reach the right half of the frame.
    EXPECT_FLOAT_EQ(va.texcoord.u, c.convert(170.0f) * 0.5f + 0.5f);
    EXPECT_FLOAT_EQ(vb.texcoord.u, c.convert(170.0f) * 0.5f);
    EXPECT_FLOAT_EQ(va.texcoord.v, c.convert(230.0f));
    // Positions span -1 to 1 over the grid, so the divisors are 168 and 84, one less than the
    // numbers of columns and rows.
    EXPECT_FLOAT_EQ(va.position.x, 2.0f * 7 / 168 - 1.0f);
    EXPECT_FLOAT_EQ(va.position.y, 2.0f * 3 / 84 - 1.0f);
  }
  CameraAfnDraw ibis;
  ASSERT_TRUE(ibis.load(tableIbis().data(), tableIbis().size(), kIbis, 3840, noStitching()));
  // Vertex 212 is row 1, column 1 of a grid 211 wide, and its x entry is 110.
  EXPECT_FLOAT_EQ(ibis.vertices()[211 + 1].texcoord.u, CameraAfnDraw::afn2944to1920_Ibis_4K(110.0f) * 0.5f);
  // The 106 rows form 105 pairs; each pair takes two indices per column and two more to join it to
  // its neighbours.
  EXPECT_EQ(ibis.indices().size(), 105u * (2 * 211 + 2));
}

// A valid geometry takes the place of the conversion that the table's type would select, so both
// table sizes must give the same coordinates. Vertex 0 holds (100, 200) in both.
TEST(CalibrationTableTest, ValidStitchingGeometryConvertsBothLensesOfEitherGeneration) {
  const auto s = validStitching();
  for (const Bytes* t : {&table2944(), &tableIbis()}) {
    CameraAfnDraw a, b;
    ASSERT_TRUE(a.load2(t->data(), t->size(), kIbis, 1920, s));
    ASSERT_TRUE(b.load(t->data(), t->size(), kIbis, 1920, s));
    // (100 - 1488) × 0.3225 + 480 = 32.37, so u is about 0.0337 of one lens picture.
    const float u = ((100.0f - 1488.0f) * s.samplingRate + 480.0f) / 960.0f;
    const float v = ((200.0f - 1500.0f) * s.samplingRate + 470.0f) / 960.0f;
    EXPECT_FLOAT_EQ(a.vertices()[0].texcoord.u, u * 0.5f + 0.5f);
    EXPECT_FLOAT_EQ(b.vertices()[0].texcoord.u, u * 0.5f);
    EXPECT_FLOAT_EQ(b.vertices()[0].texcoord.v, v);
  }
  // An invalid geometry (sampling rate 0) leaves the table's own type.
  auto invalid = s;
  // The geometry is otherwise complete, so this shows that the rate alone can make it invalid.
  invalid.samplingRate = 0;
  CameraAfnDraw b;
  ASSERT_TRUE(b.load(table2944().data(), table2944().size(), kLark, 1920, invalid));
  EXPECT_FLOAT_EQ(b.vertices()[0].texcoord.u, CameraAfnDraw::afn2944to960(100.0f) * 0.5f);
  // A camera too old for the largest table is refused even with a geometry.
  EXPECT_FALSE(b.load(tableIbis().data(), tableIbis().size(), kKite, 1920, s));
}

TEST(CalibrationTableTest, StripJoinsRowPairsWithDegenerateTrianglesAndMarksTheSeamRows) {
  // A 5 × 9 grid inside a payload of the 2944 length: row r + 1 sits at y = (r + 1) / 4 − 1.
  const Bytes t = table(kMagic2944, 5, 9, nullptr, CameraAfnDraw::kLength2944);
  CameraAfnDraw mesh;
  // The entries are all zero, which is enough here: positions and indices depend on the grid and
  // not on the entries.
  ASSERT_TRUE(mesh.load(t.data(), t.size(), kLark, 1920, noStitching()));
  EXPECT_EQ(mesh.gridWidth(), 5);
  EXPECT_EQ(mesh.gridHeight(), 9);
  // Nine rows form 8 pairs, each with 2 × 5 + 2 = 12 indices.
  ASSERT_EQ(mesh.indices().size(), 8u * 12);
  // The strip zigzags between the upper row (5 to 9) and the lower row (0 to 4). Its first and
  // last vertices are doubled, so going on from 4, 4 to the next pair makes triangles without area
  // and draws nothing across the grid.
  const std::vector<uint32_t> firstPair = {5, 5, 0, 6, 1, 7, 2, 8, 3, 9, 4, 4};
  EXPECT_EQ(std::vector<uint32_t>(mesh.indices().begin(), mesh.indices().begin() + 12), firstPair);
  // Both marks are offsets into the index list and not pair numbers, so they are multiples of the
  // 12 indices per pair.
  EXPECT_EQ(mesh.stitchBegin(), 2u * 12);  // last pair whose upper row is below −0.125 (y = −0.25)
  EXPECT_EQ(mesh.stitchEnd(), 4u * 12);    // through the pair whose upper row is the seam (y = 0)
  EXPECT_EQ(mesh.mode(), static_cast<GLenum>(GL_TRIANGLE_STRIP));
}

TEST(CalibrationTableTest, GridsThatDoNotFitOrAreTooSmallAreRefused) {
  // The first two grids need one column or row more than the payload holds, and the next three
  // have no cell to draw. The last needs about 34 × 10^9 bytes, more than 32-bit arithmetic can
  // count, so a wrapped size could pass for one that fits.
  const uint16_t grids[][2] = {{170, 85}, {169, 86}, {1, 85}, {169, 1}, {0, 0}, {65535, 65535}};
  for (const auto& g : grids) {
    Bytes t = table2944();
    // Bytes 4 to 7 are the big-endian width and height; magic and length stay those of a good
    // table, so it is the grid that must cause the refusal.
    t[4] = static_cast<uint8_t>(g[0] >> 8), t[5] = static_cast<uint8_t>(g[0]);
    t[6] = static_cast<uint8_t>(g[1] >> 8), t[7] = static_cast<uint8_t>(g[1]);
    CameraAfnDraw mesh;
    EXPECT_FALSE(mesh.load(t.data(), t.size(), kKite, 1920, noStitching())) << g[0] << " x " << g[1];
    EXPECT_TRUE(mesh.vertices().empty());
    EXPECT_TRUE(mesh.indices().empty());
    // A valid geometry must not open a way around the grid check.
    EXPECT_FALSE(mesh.load2(t.data(), t.size(), kKite, 1920, validStitching()));
  }
  // The older lens A needs the 113 × 57 grid its resampling knows; lens B does not.
  const Bytes small1952 = table(kMagic1952, 21, 11, nullptr, CameraAfnDraw::kLength1952);
  CameraAfnDraw mesh;
  EXPECT_FALSE(mesh.load2(small1952.data(), small1952.size(), kTern, 1920, noStitching()));
  EXPECT_TRUE(mesh.load(small1952.data(), small1952.size(), kTern, 1920, noStitching()));
}

TEST(CalibrationTableTest, AFailedLoadEmptiesAnEarlierMesh) {
  CameraAfnDraw mesh;
  ASSERT_TRUE(mesh.load(table2944().data(), table2944().size(), kKite, 1920, noStitching()));
  // Kite is older than the camera this table needs, so the second load is refused after the first
  // has filled the mesh.
  EXPECT_FALSE(mesh.load(tableIbis().data(), tableIbis().size(), kKite, 1920, noStitching()));
  EXPECT_TRUE(mesh.indices().empty());
  EXPECT_EQ(mesh.gridWidth(), 0);
  // An emptied mesh throws when drawn, so a caller that overlooks the failed load cannot go on
  // with an old or missing mesh.
  EXPECT_THROW(mesh.drawElements(), std::out_of_range);
}

TEST(CalibrationTableTest, OlderGenerationConversions) {
  // A table with one value everywhere isolates the conversion, since neither the grid position nor
  // interpolation can change the result.
  const Bytes t = table(kMagic1952, 113, 57, [](uint32_t, uint32_t, double& x, double& y) { x = 951.0; y = 968.0; });
  CameraAfnDraw b;
  ASSERT_TRUE(b.load(t.data(), t.size(), kTern, 1920, noStitching()));
  // The x axis is mirrored about 1951: (1000 × 0.5 - 13) / 954 is about 0.5105. In this generation
  // lens B lies in the right half and lens A in the left, the reverse of the later tables.
  const float u = ((1951.0f - 951.0f) * 0.5f - 8.0f - 5.0f) * 960.0f / 954.0f / 960.0f;
  EXPECT_FLOAT_EQ(b.vertices()[0].texcoord.u, u * 0.5f + 0.5f);
  EXPECT_FLOAT_EQ(b.vertices()[0].texcoord.v, (968.0f * 0.5f - 4.0f) / 960.0f);
  // A constant table stays constant through the resampling: only the conversion shows.
  CameraAfnDraw a1, a2;
  ASSERT_TRUE(a1.load2(t.data(), t.size(), kTern, 1920, noStitching()));
  Bytes v2 = t;
  std::copy(kMagic1952V2, kMagic1952V2 + 4, v2.begin());
  ASSERT_TRUE(a2.load2(v2.data(), v2.size(), kTern, 1920, noStitching()));
  // Lens A has its own offset: (1000 × 0.5 - 20) / 954 is about 0.5031, halved for the left half.
  const float uA = ((1951.0f - 951.0f) * 0.5f - 20.0f) * 960.0f / 954.0f / 960.0f;
  // Lens A went through the interpolating resampler, so this is a comparison with a tolerance; any
  // vertex would do in a constant table.
  EXPECT_NEAR(a1.vertices()[500].texcoord.u, uA * 0.5f, 1e-6);
  EXPECT_NEAR(a1.vertices()[500].texcoord.v, (968.0f * 0.5f - 4.0f) / 960.0f, 1e-6);
  // The second variant mirrors v as well: 965 - 480 = 485, where the first variant gives 480.
  EXPECT_NEAR(a2.vertices()[500].texcoord.v, (965.0f - (968.0f * 0.5f - 4.0f)) / 960.0f, 1e-6);
  // Lens A of this generation marks a narrower seam band (rows within ±0.0625 of the seam, rows are
  // 1/28 apart): pairs 25 … 28 against 23 … 30 for lens B.
  EXPECT_EQ(a1.stitchBegin(), 25u * (2 * 113 + 2));
  // The upper row of pair 28 lies at 1/28 = 0.036, inside the band, and that of pair 29 at 2/28 =
  // 0.071, outside it. The end mark is exclusive, hence 29.
  EXPECT_EQ(a1.stitchEnd(), 29u * (2 * 113 + 2));
  EXPECT_EQ(b.stitchBegin(), 23u * (2 * 113 + 2));
  EXPECT_EQ(b.stitchEnd(), 31u * (2 * 113 + 2));
}

TEST(CalibrationTableTest, IgnoreTableMagicSkipsFourLeadingBytes) {
  Bytes prefixed = {0xDE, 0xAD, 0xBE, 0xEF};
  prefixed.insert(prefixed.end(), table2944().begin(), table2944().end());
  AfnTableInputs inputs;
  inputs.cameraVersion = kKite;
  CameraAfnDraw mesh;
  int32_t status = 1;
  // Without the option the four extra bytes spoil both the length and the magic, and the load is
  // refused with status 4.
  EXPECT_FALSE(AfnTableLoader::loadPayload(mesh, true, prefixed.data(), prefixed.size(), inputs, status));
  EXPECT_EQ(status, 4);
  inputs.ignoreTableMagic = true;
  // Reset to 1, because the refusal above left 4; a successful load must end with 1.
  status = 1;
  EXPECT_TRUE(AfnTableLoader::loadPayload(mesh, true, prefixed.data(), prefixed.size(), inputs, status));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(mesh.gridWidth(), 169);
  // The table itself still loads with the option; short payloads fail with status 4.
  EXPECT_TRUE(AfnTableLoader::loadPayload(mesh, false, table2944().data(), table2944().size(), inputs, status));
  // These bytes are a valid magic and nothing else, so no grid can be read whether or not they are
  // skipped.
  const uint8_t four[4] = {0xA8, 0x54, 0x20, 0x20};
  EXPECT_FALSE(AfnTableLoader::loadPayload(mesh, false, four, 4, inputs, status));
  EXPECT_EQ(status, 4);
}

TEST(CalibrationTableTest, LoadingFromTheMovieBoxes) {
  testsupport::TempDir dir;
  // Writes a small movie with the tables in moov/udta, lens A's in RDT1 and lens B's in RDT2, and
  // returns its path. Leaving RDT2 out gives the case of a missing box.
  auto movie = [&](const char* name, const Bytes& rdt1, bool withRdt2) {
    testsupport::BoxBuilder b;
    b.box("ftyp", {'i', 's', 'o', 'm', 0, 0, 0, 0});
    b.open("moov").open("udta").box("RDT1", rdt1);
    if (withRdt2) b.box("RDT2", table2944());
    b.close().close();
    dir.write(name, b.data());
    return dir.wide(name);
  };
  AfnTableInputs inputs;
  inputs.cameraVersion = kKite;
  struct Case {
    const char* name;
    Bytes rdt1;
    bool rdt2;
    bool lensB;
    bool ok;
    int32_t status;
  };
  // Status 5 stands for a box that is not there and 4 for one whose payload is refused, an empty
  // payload included. In noB.mp4 the good RDT1 must not be used in place of the missing RDT2.
  const Case cases[] = {
      {"good.mp4", table2944(), true, false, true, 1},
      {"goodB.mp4", table2944(), true, true, true, 1},
      {"noB.mp4", table2944(), false, true, false, 5},
      {"empty.mp4", {}, true, false, false, 4},
      {"bad.mp4", Bytes(100, 0x11), true, false, false, 4},
  };
  for (const Case& c : cases) {
    MP4::Container container;
    ASSERT_TRUE(container.attach(movie(c.name, c.rdt1, c.rdt2)));
    CameraAfnDraw mesh;
    // Set anew for each case, so a status from an earlier failure cannot be mistaken for this
    // one's.
    int32_t status = 1;
    EXPECT_EQ(AfnTableLoader::loadAfnTable(container, c.lensB, inputs, mesh, status), c.ok) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

// ---- the resampler ----

NormalizedAfn gridTable() {
  // x holds the column and y the row times 1000, so a sampled pair tells where it was read: y =
  // 10500 is halfway between rows 10 and 11.
  NormalizedAfn t;
  t.resize(113, 57);
  for (uint64_t i = 0; i < 57; ++i)
    for (uint64_t j = 0; j < 113; ++j) t.at(j, i) = {static_cast<float>(j % 112), static_cast<float>(i * 1000)};
  return t;
}

TEST(RotateAffineTableTest, InitTableSteps) {
  NormalizedAfn t;
  RotateAffineTable::initTable(t);
  ASSERT_EQ(t.width, 113u);
  ASSERT_EQ(t.height, 57u);
  // The steps are 1/112 across and 1/56 down, one less than the size, so the last column and row
  // reach 1.0.
  EXPECT_FLOAT_EQ(t.at(1, 0).x, 0.008928572f);
  EXPECT_FLOAT_EQ(t.at(0, 1).y, 0.017857144f);
  EXPECT_NEAR(t.at(112, 56).x, 1.0f, 1e-6);
  EXPECT_NEAR(t.at(112, 56).y, 1.0f, 1e-6);
}

TEST(RotateAffineTableTest, BilinearEdgesWrapAndClamp) {
  const NormalizedAfn t = gridTable();  // column 112 repeats column 0 (value 0)
  float u = -1, v = -1;
  // u = 1.0 is column 112 exactly; v = 1.0 is the last row, read without going past it.
  ASSERT_TRUE(RotateAffineTable::bilinearFromTable(t, 1.0f, 1.0f, u, v));
  // The comparison is exact because the position falls on an entry, where a neighbour must add
  // nothing.
  EXPECT_EQ(u, t.at(112, 56).x);
  EXPECT_EQ(v, t.at(112, 56).y);
  // Between columns 111 and 112: halfway from 111 to 0.
  RotateAffineTable::bilinearFromTable(t, 111.5f / 112.0f, 0.0f, u, v);
  // (111 + 0) / 2 = 55.5: the column after 111 holds the value of column 0, which is how the table
  // closes on itself.
  EXPECT_NEAR(u, 55.5f, 1e-3);
  // Halfway between rows 10 and 11, a quarter between columns 4 and 5.
  RotateAffineTable::bilinearFromTable(t, 4.25f / 112.0f, 10.5f / 56.0f, u, v);
  EXPECT_NEAR(u, 4.25f, 1e-3);
  // The tolerance is wider than for u because a small rounding error in the row is multiplied by
  // 1000.
  EXPECT_NEAR(v, 10500.0f, 0.5f);
  // Outside 0 … 1 (and NaN) is held at the edge instead of reading outside the table.
  RotateAffineTable::bilinearFromTable(t, 7.0f, -3.0f, u, v);
  // u = 7 is held at column 112 and v = -3 at row 0.
  EXPECT_EQ(u, t.at(112, 0).x);
  RotateAffineTable::bilinearFromTable(t, std::nanf(""), 2.0f, u, v);
  // NaN fails ordinary comparisons, so a simple range check could let it through to an index. Here
  // the row must still come out as 56.
  EXPECT_EQ(v, t.at(0, 56).y);
  // Tables of another size are not sampled.
  NormalizedAfn small;
  small.resize(10, 5);
  EXPECT_FALSE(RotateAffineTable::bilinearFromTable(small, 0.5f, 0.5f, u, v));
}

TEST(RotateAffineTableTest, NoRotationGivesTheTableBackAndAQuarterTurnMovesThePole) {
  // A table that stores its own direction's (x, y, z) as (x, z): smooth except at the seam column.
  NormalizedAfn t;
  t.resize(113, 57);
  for (uint64_t i = 0; i < 57; ++i)
    for (uint64_t j = 0; j < 113; ++j) {
      // Rows run from pole to pole over 56 steps and columns once round over 112, so columns 0 and
      // 112 describe the same direction.
      const double theta = i * M_PI / 56, phi = j * 2 * M_PI / 112;
      t.at(j, i) = {static_cast<float>(std::cos(phi) * std::sin(theta)), static_cast<float>(std::cos(theta))};
    }
  NormalizedAfn same;
  ASSERT_TRUE(RotateAffineTable::rotateAfnTable(t, {0, 0, 0}, same));
  for (size_t k = 0; k < t.entries.size(); ++k) {
    // The entries are read back through angles and interpolation, so small differences remain even
    // without a rotation.
    EXPECT_NEAR(same.entries[k].x, t.entries[k].x, 2e-3) << k;
    EXPECT_NEAR(same.entries[k].y, t.entries[k].y, 2e-3) << k;
  }
  // Angles (0, −π/2, 0) take the lookup's pole (0, 0, 1) to (−1, 0, 0): row 0 then reads x = −1, z = 0.
  NormalizedAfn turned;
  ASSERT_TRUE(RotateAffineTable::rotateAfnTable(t, {0, -1.5707964f, 0}, turned));
  // At a pole every column has the same direction, so column 30 stands for the whole row.
  EXPECT_NEAR(turned.at(30, 0).x, -1.0f, 2e-3);
  EXPECT_NEAR(turned.at(30, 0).y, 0.0f, 2e-3);
  EXPECT_EQ(turned.width, 113u);
  NormalizedAfn small;
  small.resize(4, 4);
  // The resampler works on the 113 × 57 grid and refuses other sizes, even for a rotation of zero.
  EXPECT_FALSE(RotateAffineTable::rotateAfnTable(small, {0, 0, 0}, turned));
}

}  // namespace
