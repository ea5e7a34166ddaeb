#include "engine/update_run.h"

#include "site_fixture.h"

TEST_F(SiteTest, Smoke) {
    WriteSite("<html>\r\n", "old\r\n</html>\r\n");
    EXPECT_EQ(RunUpdate("Head", "a\r\nb"), 0);
    EXPECT_EQ(ReadFileBytes("news.html"), "");
}
