#pragma once
// The download job's texts for the user, in one place, and the few
// helpers that word its messages. Internal to the download layer.

#include <cstddef>
#include <string>
#include <vector>

#include "download/chapter_check.h"

namespace download::texts {

inline constexpr const char* kProgressPrefix = "当前进度：";
inline constexpr const char* kNoChapters = "未找到章节信息！";
inline constexpr const char* kPoolBusy = "另一本书正在下载，请等它下载完毕再试。";
inline constexpr const char* kNoThreads = "无法启动下载线程，请关闭一些程序后再试。";
inline constexpr const char* kFolderUnusable = "无法使用下载文件夹：";
inline constexpr const char* kFinished = "下载完毕，是否整合全部章节！";
inline constexpr const char* kMergeCountError = "章节整合错误！";
inline constexpr const char* kBookNotWritten = "整合失败，无法写入书籍文件：";
inline constexpr const char* kIndexNotWritten = "无法写入章节索引，下载没有开始：";
inline constexpr const char* kIndexUnread = "这个索引文件无法读取，原样保留，本书另用新的索引：";
inline constexpr const char* kNoFreeName = "下载文件夹里没有可用的文件名：";
inline constexpr const char* kBookBusy =
    "这本书正在别处下载或整合（另一个窗口或程序），请等它完毕再试。";
inline constexpr const char* kEarlierBookChanged = "原来的书里这一章已经改动，无法整合：第 ";
inline constexpr const char* kHeldTextLost = "原来的书里";
inline constexpr const char* kHeldTextLostEnd =
    "已经改动，又没能重新下载：整合会丢掉这些章节，所以没有整合，原来的书保持不变。"
    "已下载的章节留在下载文件夹里，稍后再下载一次即可。";
inline constexpr const char* kListIncomplete =
    "下载完毕，但章节目录没有读全：为免漏掉章节，没有整合成书。"
    "已下载的章节留在下载文件夹里，请稍后重新打开章节目录再下载一次。";

// The suspect and unlisted chapters a finished download's message names,
// at most; the failed ones.
inline constexpr std::size_t kChaptersNamed = 20;
inline constexpr std::size_t kFailedNumbersShown = 30;

// "第 3、7、9 章", at most `shown` numbers.
std::string ListChapters(const std::vector<int>& chapters, std::size_t shown);

// Why a chapter may not be the chapter, for the user.
std::string SuspectText(const Suspicion& why);

}  // namespace download::texts
