// queue.json: the exact written bytes, the strict reader, and the operations on the list.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "service/atomic_file.hpp"
#include "service/queue.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

using test::TempDir;

// Fields not set here keep their PrintJob defaults, which write_cases() expects to see written as
// status "queued" and null for the printer, local path and error.
PrintJob job(std::string id, std::string file_name = "a.pdf") {
    PrintJob j;
    j.id = std::move(id);
    j.file_name = std::move(file_name);
    j.file_type = "pdf";
    j.copies = 1;
    j.download_path = "/files/1";
    return j;
}

// One job object as the file holds it, from the nine value texts.
std::string job_block(const std::string& id, const std::string& file_name, const std::string& file_type,
                      const std::string& printer, const std::string& copies, const std::string& download,
                      const std::string& local, const std::string& status, const std::string& error) {
    // The values are pasted in as they come, so callers pass finished JSON text: strings with
    // their quotes and escapes, numbers and null bare. The expected bytes thus never depend on the
    // writer's own escaping. The member order is part of the format, and the nine-element array
    // form uses the same order.
    return "  {\n    \"id\": " + id + ",\n    \"file_name\": " + file_name + ",\n    \"file_type\": " + file_type +
           ",\n    \"printer_id\": " + printer + ",\n    \"copies\": " + copies + ",\n    \"download_path\": " +
           download + ",\n    \"local_path\": " + local + ",\n    \"status\": " + status + ",\n    \"error\": " +
           error + "\n  }";
}

// The name is more than a label: WrittenListReadsBackEqual skips the cases whose name contains
// "ill-formed", so renaming such a case changes what that test compares.
struct WriteCase {
    const char* name;
    std::vector<PrintJob> jobs;
    std::string expected;
};

// Shared by the exact-bytes test and the read-back test, so a new case here must hold for both, or
// be skipped by name in the second.
std::vector<WriteCase> write_cases() {
    std::vector<WriteCase> cases;
    cases.push_back({"empty list is two bytes", {}, "[]"});
    {
        PrintJob j = job("j-1");
        j.copies = 3;
        cases.push_back({"absent optionals are null, copies unquoted",
                         {j},
                         "[\n" +
                             job_block("\"j-1\"", "\"a.pdf\"", "\"pdf\"", "null", "3", "\"/files/1\"", "null",
                                       "\"queued\"", "null") +
                             "\n]"});
    }
    {
        // Quote, backslash and line break each take a two-character escape in the file.
        PrintJob a = job("A", "q\"uote\\back\nline");
        a.printer_id = "HP LaserJet";
        a.local_path = "tmp/files/A-x.pdf";
        a.status = JobStatus::Failed;
        a.error = "tab\there\r\x01\x1f\b\f/";
        PrintJob b = job("B", "Straße — ½.pdf");
        // The largest value 32 unsigned bits can hold; it must come out whole and unquoted,
        // neither negative nor rounded.
        b.copies = 4294967295u;
        b.status = JobStatus::Done;
        PrintJob c = job("C");
        // Zero is written as 0, not raised to 1 or left out.
        c.copies = 0;
        c.status = JobStatus::Downloading;
        PrintJob d = job("D");
        d.status = JobStatus::Printing;
        cases.push_back(
            {"escapes, non-ASCII kept, every status word, two-space and four-space indents",
             {a, b, c, d},
             "[\n" +
                 job_block("\"A\"", "\"q\\\"uote\\\\back\\nline\"", "\"pdf\"", "\"HP LaserJet\"", "1",
                           "\"/files/1\"", "\"tmp/files/A-x.pdf\"", "\"failed\"",
                           "\"tab\\there\\r\\u0001\\u001f\\b\\f/\"") +
                 ",\n" +
                 job_block("\"B\"", "\"Straße — ½.pdf\"", "\"pdf\"", "null", "4294967295", "\"/files/1\"", "null",
                           "\"done\"", "null") +
                 ",\n" +
                 job_block("\"C\"", "\"a.pdf\"", "\"pdf\"", "null", "0", "\"/files/1\"", "null",
                           "\"downloading\"", "null") +
                 ",\n" +
                 job_block("\"D\"", "\"a.pdf\"", "\"pdf\"", "null", "1", "\"/files/1\"", "null", "\"printing\"",
                           "null") +
                 "\n]"});
    }
    {
        // An error text with a stray byte must still give a file that reads back.
        PrintJob j = job("E");
        j.status = JobStatus::Failed;
        // Each stray byte gets its own U+FFFD: one for \xff and two for \xe2\x82, the start of a
        // three-byte character whose last byte is absent. The valid text around them stays.
        j.error = std::string("bad \xff byte \xe2\x82 cut");
        cases.push_back({"ill-formed UTF-8 becomes U+FFFD",
                         {j},
                         "[\n" +
                             job_block("\"E\"", "\"a.pdf\"", "\"pdf\"", "null", "1", "\"/files/1\"", "null",
                                       "\"failed\"", "\"bad \xef\xbf\xbd byte \xef\xbf\xbd\xef\xbf\xbd cut\"") +
                             "\n]"});
    }
    return cases;
}

TEST(QueueFile, WritesExactBytes) {
    for (const auto& c : write_cases()) {
        SCOPED_TRACE(c.name);
        // The text in memory and the saved file are both held against the same hand-written bytes,
        // so the two ways of writing cannot drift apart.
        EXPECT_EQ(queue_text(c.jobs), c.expected);
        TempDir dir;
        Queue q{c.jobs, dir / "queue.json"};
        ASSERT_TRUE(save_queue(q));
        EXPECT_EQ(test::read_file(q.path), c.expected);
        // After a successful save the temporary file must be gone.
        EXPECT_FALSE(std::filesystem::exists(temporary_path_for(q.path)));
    }
}

TEST(QueueFile, LongListIsWrittenWholeAcrossPieces) {
    // Far more than one piece of the writer, and one job larger than a piece.
    std::vector<PrintJob> jobs;
    // The quote in each file name makes the writer escape something in each job, so escapes occur
    // all along the output and not just at one spot.
    for (int i = 0; i < 8000; ++i) jobs.push_back(job("id-" + std::to_string(i), "berkas \"" + std::to_string(i)));
    jobs[4000].status = JobStatus::Failed;
    jobs[4000].error = std::string(3 << 20, '\x01') + "\xC3\xA9";
    TempDir dir;
    Queue q{jobs, dir / "queue.json"};
    ASSERT_TRUE(save_queue(q));
    const std::string text = test::read_file(q.path);
    // Comparing with queue_text finds bytes lost or doubled between pieces; the parse below then
    // shows that the whole is still valid and equal to the list.
    EXPECT_EQ(text, queue_text(jobs));
    auto back = parse_queue(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value(), jobs);
}

TEST(QueueFile, WrittenListReadsBackEqual) {
    for (const auto& c : write_cases()) {
        // Replaced bytes cannot be turned back, so the job read from that text would not equal the
        // one written.
        if (std::string(c.name).find("ill-formed") != std::string::npos) continue;
        SCOPED_TRACE(c.name);
        auto back = parse_queue(queue_text(c.jobs));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back.value(), c.jobs);
    }
}

// A minimal valid job object with one member replaced or added.
std::string obj(const std::string& members) { return "{" + members + "}"; }
// Holds just the three required members. Cases add more by appending text that starts with a
// comma, which is also how "field twice" gets its second id.
const std::string BASE = R"("id":"x","file_name":"f.pdf","status":"queued")";

// Here ok says only whether the text is accepted; the values that come out are checked in
// ReaderDefaultsAndValues.
struct ReadCase {
    const char* name;
    std::string text;
    bool ok;
};

TEST(QueueFile, ReaderAcceptsAndRejects) {
    // The accepted cases come first, then the rejected ones. Some limits are easy to miss: copies
    // must be written as a plain integer from 0 to 4294967295, so 1.0, 1e2 and -0 fail although
    // their values are whole. A status is a lower-case word or an object with that word as its
    // single key and null as its value. A key may repeat inside the value of an unknown member,
    // but not in the job object itself. One bad job rejects the whole list.
    const ReadCase cases[] = {
        {"empty array", "[]", true},
        {"white space around", " \t\r\n[ ]\n\n ", true},
        {"minimal object", "[" + obj(BASE) + "]", true},
        {"full array form", R"([["x","f","pdf",null,2,"/d",null,"failed",null]])", true},
        {"array form with error text", R"([["x","f","pdf","P",2,"/d","l","failed","boom"]])", true},
        {"unknown key with nested value", "[" + obj(BASE + R"(,"extra":{"a":[1,2,{"b":null}],"a":1})") + "]", true},
        {"status object form", "[" + obj(R"("id":"x","file_name":"f","status":{"done":null})") + "]", true},
        {"copies zero kept", "[" + obj(BASE + R"(,"copies":0)") + "]", true},
        {"copies max", "[" + obj(BASE + R"(,"copies":4294967295)") + "]", true},
        {"optional null", "[" + obj(BASE + R"(,"printer_id":null,"local_path":null,"error":null)") + "]", true},
        {"mixed forms", "[" + obj(BASE) + R"(,["y","f","pdf",null,1,"/d",null,"done",null]])", true},

        {"empty file", "", false},
        {"only white space", "  \n", false},
        {"object instead of array", obj(BASE), false},
        {"array followed by text", "[" + obj(BASE) + "] x", false},
        {"two arrays", "[][]", false},
        {"byte-order mark", "\xEF\xBB\xBF[]", false},
        {"trailing comma", "[" + obj(BASE) + ",]", false},
        {"comment", "[/* */]", false},
        {"element is a string", R"(["x"])", false},
        {"status in other case", "[" + obj(R"("id":"x","file_name":"f","status":"Done")") + "]", false},
        {"status unknown word", "[" + obj(R"("id":"x","file_name":"f","status":"cancelled")") + "]", false},
        {"status object with value", "[" + obj(R"("id":"x","file_name":"f","status":{"done":1})") + "]", false},
        {"status object two keys",
         "[" + obj(R"("id":"x","file_name":"f","status":{"done":null,"failed":null})") + "]", false},
        {"status empty object", "[" + obj(R"("id":"x","file_name":"f","status":{})") + "]", false},
        {"status null", "[" + obj(R"("id":"x","file_name":"f","status":null)") + "]", false},
        {"status number", "[" + obj(R"("id":"x","file_name":"f","status":3)") + "]", false},
        {"missing id", "[" + obj(R"("file_name":"f","status":"done")") + "]", false},
        {"missing file_name", "[" + obj(R"("id":"x","status":"done")") + "]", false},
        {"missing status", "[" + obj(R"("id":"x","file_name":"f")") + "]", false},
        {"id null", "[" + obj(R"("id":null,"file_name":"f","status":"done")") + "]", false},
        {"file_type null", "[" + obj(BASE + R"(,"file_type":null)") + "]", false},
        {"printer_id number", "[" + obj(BASE + R"(,"printer_id":5)") + "]", false},
        {"field twice", "[" + obj(BASE + R"(,"id":"y")") + "]", false},
        {"unknown key twice", "[" + obj(BASE + R"(,"z":1,"z":1)") + "]", false},
        {"copies negative", "[" + obj(BASE + R"(,"copies":-1)") + "]", false},
        {"copies minus zero", "[" + obj(BASE + R"(,"copies":-0)") + "]", false},
        {"copies fraction", "[" + obj(BASE + R"(,"copies":1.0)") + "]", false},
        {"copies exponent", "[" + obj(BASE + R"(,"copies":1e2)") + "]", false},
        {"copies above 32 bits", "[" + obj(BASE + R"(,"copies":4294967296)") + "]", false},
        {"copies above 64 bits", "[" + obj(BASE + R"(,"copies":18446744073709551616)") + "]", false},
        {"copies as text", "[" + obj(BASE + R"(,"copies":"3")") + "]", false},
        {"copies null", "[" + obj(BASE + R"(,"copies":null)") + "]", false},
        {"array of eight", R"([["x","f","pdf",null,2,"/d",null,"failed"]])", false},
        {"array of ten", R"([["x","f","pdf",null,2,"/d",null,"failed",null,null]])", false},
        {"invalid UTF-8 in a string", "[" + obj(R"("id":"x)" "\xff" R"(","file_name":"f","status":"done")") + "]",
         false},
        {"lone surrogate escape", "[" + obj(R"("id":"\ud800","file_name":"f","status":"done")") + "]", false},
        {"raw control character", "[" + obj("\"id\":\"a\x01\",\"file_name\":\"f\",\"status\":\"done\"") + "]",
         false},
        {"second job unreadable", "[" + obj(BASE) + "," + obj(R"("id":"y","file_name":"f","status":"Queued")") + "]",
         false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // EXPECT lets the loop go on, and the case name in the output tells which text was
        // misjudged.
        EXPECT_EQ(parse_queue(c.text).has_value(), c.ok) << c.name;
        // The file reader streams the file; it must judge it the same way.
        test::write_file(dir / "queue.json", c.text);
        // The same path is overwritten for each case, so the load always judges the text just
        // written.
        EXPECT_EQ(load_queue(dir / "queue.json").has_value(), c.ok) << c.name << " (from the file)";
    }
}

TEST(QueueFile, ReaderDefaultsAndValues) {
    // The first job has its members out of order, an extra one, and escapes in the file name; the
    // second uses the array form, where the position alone gives the meaning.
    auto r = parse_queue("[" + obj(R"("status":{"done":null},"extra":[true],"file_name":"n\u00e9\"","id":"x")") +
                         R"(,["y","g","png","P",0,"/d","tmp/l","failed",null]])");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r.value().size(), 2u);
    const PrintJob& a = r.value()[0];
    EXPECT_EQ(a.id, "x");
    EXPECT_EQ(a.file_name, "né\"");
    // Members that are left out do not fail the load: the file type and download path become
    // empty, copies becomes 1 and the printer stays unset.
    EXPECT_EQ(a.file_type, "");
    EXPECT_EQ(a.download_path, "");
    EXPECT_EQ(a.copies, 1u);
    EXPECT_EQ(a.printer_id, std::nullopt);
    EXPECT_EQ(a.status, JobStatus::Done);
    const PrintJob& b = r.value()[1];
    EXPECT_EQ(b.printer_id, "P");
    // The default of 1 is for a missing value only; a 0 that was written stays 0.
    EXPECT_EQ(b.copies, 0u);
    EXPECT_EQ(b.local_path, "tmp/l");
    EXPECT_EQ(b.status, JobStatus::Failed);
    // A failed job may have no error text, so the status alone must not be taken as proof that
    // error is set.
    EXPECT_EQ(b.error, std::nullopt);

    // The extra key is gone after the next save.
    EXPECT_EQ(queue_text(r.value()).find("extra"), std::string::npos);
}

TEST(QueueFile, LoadFailsForMissingOrUnreadableFile) {
    TempDir dir;
    // A missing file is a failed load, not an empty list; a caller that wants to start empty has
    // to decide that itself.
    EXPECT_FALSE(load_queue(dir / "queue.json"));
    EXPECT_FALSE(load_queue(dir.path()));  // a folder
    // The same path loads once it holds a valid list, so the first failure came from the missing
    // file and not from the folder.
    test::write_file(dir / "queue.json", "[" + obj(BASE) + "]");
    auto r = load_queue(dir / "queue.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value().size(), 1u);
}

TEST(QueueFile, FailedSaveKeepsOldFile) {
    TempDir dir;
    Queue q{{job("a")}, dir / "queue.json"};
    ASSERT_TRUE(save_queue(q));
    // Kept to show, byte for byte, that the failed save below left the old file alone.
    const std::string before = test::read_file(q.path);

    // The temporary name is taken by a folder: the save fails before touching the file.
    std::filesystem::create_directory(temporary_path_for(q.path));
    // The list in memory now differs from the file, so a save that got through despite the error
    // would show up in the comparison.
    q.jobs.push_back(job("b"));
    auto st = save_queue(q);
    ASSERT_FALSE(st);
    // The caller gets a text that includes an error number part, not just a bare failure.
    EXPECT_NE(st.error().find("(error "), std::string::npos) << st.error();
    EXPECT_EQ(test::read_file(q.path), before);

    // The save does not create missing parent folders; it fails.
    Queue missing{{job("a")}, dir / "no-such-folder" / "queue.json"};
    EXPECT_FALSE(save_queue(missing));
}

TEST(QueueSetStatus, ChangesFirstMatchAndSaves) {
    TempDir dir;
    PrintJob first = job("dup");
    first.error = "old error";
    first.status = JobStatus::Failed;
    // Two jobs share the id "dup", at positions 1 and 2. Only the first may change; the second
    // must still be queued, in memory and in the file.
    Queue q{{job("other"), first, job("dup")}, dir / "queue.json"};

    queue_set_status(q, "dup", JobStatus::Done, std::nullopt);
    EXPECT_EQ(q.jobs[1].status, JobStatus::Done);
    EXPECT_EQ(q.jobs[1].error, std::nullopt);  // cleared by a change without error
    EXPECT_EQ(q.jobs[2].status, JobStatus::Queued);
    auto back = load_queue(q.path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value(), q.jobs);

    // This time an error is passed and must be stored with the status. The save writes the whole
    // list again, so the earlier change to position 1 must still be in the file.
    queue_set_status(q, "other", JobStatus::Failed, "dibatalkan dari web");
    EXPECT_EQ(q.jobs[0].error, "dibatalkan dari web");
    EXPECT_EQ(load_queue(q.path).value(), q.jobs);
}

TEST(QueueSetStatus, UnknownIdWritesNothing) {
    TempDir dir;
    Queue q{{job("a")}, dir / "queue.json"};
    // This text is not a valid queue, so any save, even of an unchanged list, would replace it and
    // be noticed.
    test::write_file(q.path, "sentinel");
    const auto before = q.jobs;
    queue_set_status(q, "A", JobStatus::Done, std::nullopt);  // ids are case-sensitive
    EXPECT_EQ(q.jobs, before);
    EXPECT_EQ(test::read_file(q.path), "sentinel");
}

TEST(QueueSetStatus, WriteErrorIsIgnoredAndMemoryKeepsChange) {
    TempDir dir;
    // The folder "gone" is never created, so the save inside queue_set_status must fail. The
    // change is made in memory all the same, and the caller sees no error.
    Queue q{{job("a")}, dir / "gone" / "queue.json"};
    queue_set_status(q, "a", JobStatus::Printing, std::nullopt);
    EXPECT_EQ(q.jobs[0].status, JobStatus::Printing);
    // The next save that can write catches the file up.
    q.path = dir / "queue.json";
    ASSERT_TRUE(save_queue(q));
    // The status read back was set while the file could not be written: each save holds the full
    // list, so one that succeeds makes up for those that failed.
    EXPECT_EQ(load_queue(q.path).value()[0].status, JobStatus::Printing);
}

TEST(QueueFile, NewFileFollowsUmask) {
    TempDir dir;
    Queue q{{}, dir / "queue.json"};
    // The umask belongs to the whole process, so the old value is kept and put back after the
    // save. With 022, a file asked for with 0666 ends up as 0644; a temporary file made with 0600,
    // as mkstemp does, and renamed into place would fail this test.
    const mode_t old = ::umask(022);
    ASSERT_TRUE(save_queue(q));
    ::umask(old);
    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat st {};
    ASSERT_EQ(::stat(q.path.c_str(), &st), 0);
    // The mask keeps the permission bits only; st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace qiv
