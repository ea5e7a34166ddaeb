#include "engine/update_run.h"

#include "site_fixture.h"

TEST_F(SiteTest, Smoke) {
    WriteSite("<html>\r\n", "old\r\n</html>\r\n");
    EXPECT_EQ(RunUpdate("Head", "a\r\nb"), 0);
    const std::string entry = "<h2>Head</h2>\r\n<p>a<br>\r\nb</p>\r\n<hr>";
    EXPECT_EQ(ReadFileBytes("news.html"), "<html>\r\n" + entry + "old\r\n</html>\r\n");
    EXPECT_EQ(ReadFileBytes("postfix.hpx"), entry + "old\r\n</html>\r\n");
}
