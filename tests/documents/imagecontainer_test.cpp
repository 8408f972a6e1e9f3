// The image container bound to the PICTURE blob of a query on a real SQLite file read
// through unixODBC: loads, NULL, non-blob fields, damaged blobs, automatic loading and the
// data source's going away.
#include "documents/imagecontainer.h"

#include <gtest/gtest.h>

#include "dataaccess/csQuery.h"
#include "invoice_fixture.h"
#include "tests/platform/dataset/memdataset.h"

namespace kalvora::documents {
namespace {

using namespace test;

class ImageContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      TSqliteFile images(Folder.Path() / "images.sqlite");
      images.Exec("CREATE TABLE PAGES (NR INTEGER, NOTE VARCHAR(20), PICTURE LONGVARBINARY)");
      TcsBitmap mono = MarkedPage(TPixelFormat::pf1bit);
      TcsBitmap colour = MarkedPage(TPixelFormat::pf24bit);
      std::vector<std::uint8_t> cut = Blob(colour, TCompressionLevel::cmZLIBmax);
      cut.resize(cut.size() / 2);
      const std::string insert = "INSERT INTO PAGES VALUES (?, ?, ?)";
      images.Insert(insert, {std::int64_t{1}, std::string("BM"), Blob(mono, TCompressionLevel::cmNone)});
      images.Insert(insert, {std::int64_t{2}, std::string("null"), std::monostate{}});
      images.Insert(insert, {std::int64_t{3}, std::string("SP"), Blob(colour, TCompressionLevel::cmLZRW1KH)});
      images.Insert(insert, {std::int64_t{4}, std::string("short"), std::vector<std::uint8_t>{'B', 'M', 0x10, 0}});
      images.Insert(insert, {std::int64_t{5}, std::string("cut"), cut});
      std::vector<std::uint8_t> badHeader = Blob(mono, TCompressionLevel::cmZLIBfast);
      badHeader[14 + 4] = 'X';  // the compressed stream's signature
      images.Insert(insert, {std::int64_t{6}, std::string("signature"), badHeader});
    }
    Database = std::make_unique<dataaccess::TcsODBCDatabase>("IMAGES");
    Database->SetLoginPrompt(false);
    Database->SetODBCDriverName("SQL Server");
    Database->SetParams({"Database=" + (Folder.Path() / "images.sqlite").string()});
    Query.SetDataBaseName("IMAGES");
    Query.SetSQL("select NR, NOTE, PICTURE from PAGES order by NR");
    Query.Open();
  }

  void GoTo(int nr) {
    Query.First();
    while (!Query.Eof() && Query.FieldByName("NR").AsInteger() != nr) Query.Next();
    ASSERT_FALSE(Query.Eof());
  }

  TTempFolder Folder;
  std::unique_ptr<dataaccess::TcsODBCDatabase> Database;
  dataaccess::TcsQuery Query;
};

TEST_F(ImageContainerTest, LoadsTheCurrentRecordsImageAndTellsDamageApart) {
  TDataSource source(&Query);
  TcsImageDbContainer container;
  container.SetDataSource(&source);
  container.SetDataField("PICTURE");

  struct Case {
    int nr;
    bool image;  // an image is held afterwards
    bool monochrome;
    bool loadError;  // LoadError names damaged pixels
  };
  for (const Case& c : {Case{1, true, true, false}, Case{2, false, false, false}, Case{3, true, false, false},
                        Case{5, false, false, true}, Case{2, false, false, false}}) {
    GoTo(c.nr);
    container.LoadPicture();
    const TcsBitmap& image = container.Bitmap();
    EXPECT_EQ(!image.GetEmpty(), c.image) << c.nr;
    EXPECT_EQ(image.IsMonochrome(), c.monochrome) << c.nr;
    EXPECT_EQ(!image.LoadError().empty(), c.loadError) << c.nr;
    if (c.image) {
      EXPECT_EQ(image.GetWidth(), 240) << c.nr;
      EXPECT_EQ(image.GetHeight(), 340) << c.nr;
    }
  }

  // A header that cannot be read is an error of its own, never an image.
  GoTo(4);
  EXPECT_THROW(container.LoadPicture(), EReadError);
  GoTo(6);
  EXPECT_THROW(container.LoadPicture(), ECompressorException);
}

TEST_F(ImageContainerTest, NullClearsAndMarksTheFieldModifiedButALoadDoesNot) {
  TDataSource source(&Query);
  TcsImageDbContainer container;
  container.SetDataSource(&source);
  container.SetDataField("PICTURE");
  int changes = 0;
  container.OnChange = [&](TcsAbstractImageContainer&) { ++changes; };

  GoTo(1);
  container.LoadPicture();
  EXPECT_EQ(container.Bitmap().Flags & TcsBitmap::flRead, TcsBitmap::flRead);
  EXPECT_FALSE(container.FieldModified());
  EXPECT_EQ(changes, 1);

  GoTo(2);  // the scroll resets the link; then the NULL clears the image
  container.LoadPicture();
  EXPECT_TRUE(container.Bitmap().GetEmpty());
  EXPECT_EQ(container.Bitmap().Flags, TcsBitmap::flCleared);
  EXPECT_TRUE(container.FieldModified());
  EXPECT_EQ(changes, 2);

  // Disabled, the container relays nothing.
  container.Enabled = false;
  GoTo(1);
  container.LoadPicture();
  EXPECT_EQ(changes, 2);
}

TEST_F(ImageContainerTest, AFieldThatIsNoBlobOrNoFieldAtAllClears) {
  TDataSource source(&Query);
  TcsImageDbContainer container;
  container.SetDataSource(&source);
  GoTo(1);
  for (const char* field : {"NOTE", "NR", "MISSING", ""}) {
    container.SetDataField("PICTURE");
    container.LoadPicture();
    ASSERT_FALSE(container.Bitmap().GetEmpty());
    container.SetDataField(field);
    container.LoadPicture();
    EXPECT_TRUE(container.Bitmap().GetEmpty()) << field;
  }
}

TEST_F(ImageContainerTest, AutoLoadFollowsEveryScrollWithoutItOnlyExplicitLoads) {
  TDataSource source(&Query);
  TcsImageDbContainer container;
  container.SetDataField("PICTURE");
  container.SetDataSource(&source);
  Query.First();
  EXPECT_TRUE(container.Bitmap().GetEmpty());  // without the option nothing loads
  Query.Next();
  Query.Prior();
  EXPECT_TRUE(container.Bitmap().GetEmpty());

  container.SetOptions({.dbcAutoLoad = true});  // setting the option loads at once
  EXPECT_TRUE(container.Bitmap().IsMonochrome());
  Query.Next();  // NULL
  EXPECT_TRUE(container.Bitmap().GetEmpty());
  Query.Next();  // colour
  EXPECT_FALSE(container.Bitmap().GetEmpty());
  EXPECT_FALSE(container.Bitmap().IsMonochrome());

  // A handler of the dataset's own still runs beside the data source's.
  int scrolls = 0;
  Query.AfterScroll = [&, previous = Query.AfterScroll](dataset::TDataSet& d) {
    ++scrolls;
    if (previous) previous(d);
  };
  Query.First();
  EXPECT_EQ(scrolls, 1);
  EXPECT_TRUE(container.Bitmap().IsMonochrome());
}

TEST_F(ImageContainerTest, ADataSourceThatGoesAwayIsLetGo) {
  TcsImageDbContainer container;
  container.SetDataField("PICTURE");
  {
    TDataSource source(&Query);
    container.SetDataSource(&source);
    EXPECT_EQ(container.DataSource(), &source);
  }
  EXPECT_EQ(container.DataSource(), nullptr);
  container.LoadPicture();  // no data source: cleared, no access to a freed object
  EXPECT_TRUE(container.Bitmap().GetEmpty());
  Query.Next();  // the dataset's handlers were put back: nothing left points at the source
}

// Writing back: only an imported (or cleared) image is stored when the record is posted.
TEST(ImageDbContainerWriteBack, AnImportedImageIsStoredOnPostALoadedOneIsNot) {
  using dataset::testing::TMemDataSet;
  TcsBitmap page = MarkedPage(TPixelFormat::pf1bit);
  const std::vector<std::uint8_t> stored = Blob(page, TCompressionLevel::cmLZRW1KH);
  TMemDataSet pages({{"NR", dataset::ftInteger}, {"PICTURE", dataset::ftBlob}},
                    {{1, std::string(stored.begin(), stored.end())}, {2, dataset::TValue()}});
  pages.AllowEdit = true;
  pages.Open();
  TDataSource source(&pages);
  TcsImageDbContainer container;
  container.SetDataSource(&source);
  container.SetDataField("PICTURE");

  // Loaded, edited, posted: the stored bytes stay as they were.
  container.LoadPicture();
  pages.Edit();
  pages.Post();
  EXPECT_EQ(pages.FieldByName("PICTURE").AsString(), std::string(stored.begin(), stored.end()));

  // Imported into the empty record: stored as the image's blob in the container's
  // compression.
  pages.Next();
  container.LoadPicture();
  EXPECT_TRUE(container.Bitmap().GetEmpty());
  pages.Edit();
  TMemoryStream scan(stored);
  container.Bitmap().ImportFromStream(scan);
  EXPECT_TRUE(container.FieldModified());
  container.SetCompression(TCompressionLevel::cmZLIBmax);
  pages.Post();
  EXPECT_FALSE(container.FieldModified());
  const std::string written = pages.FieldByName("PICTURE").AsString();
  EXPECT_EQ(written.substr(0, 2), "SP");
  container.Bitmap().Clear();
  container.LoadPicture();
  EXPECT_TRUE(container.Bitmap().IsMonochrome());
  EXPECT_EQ(container.Bitmap().GetWidth(), 240);
}

}  // namespace
}  // namespace kalvora::documents
