// Feeds arbitrary bytes to every reader of the toolkit that works in memory, and checks that
// what a tree writes back reads again to the same bytes.
#include <asnt/asnt.h>

#include <zurkit/errors.h>

#include <cstddef>
#include <cstdint>
#include <list>

namespace {

// A failed condition ends the process with a trap, which the fuzzing engine records as a crash.
void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Converts each record's value and computes its size so that every converter runs on fuzzed
// content; the cut-off at 70 lies above ASNT_MAX_NESTING, the deepest a tree read builds.
void Visit(CASNTBaseRecord& record, int depth) {
    int err = 0;
    record.GetValue(&err);
    record.GetObjectSize();
    if (!record.IsUnit() || depth > 70)
        return;
    // Valid only because IsUnit returned true for this record.
    CASNTUnit& unit = static_cast<CASNTUnit&>(record);
    for (DWORD i = 0; i < unit.GetCount(); ++i)
        Visit(*unit.GetChild(i), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const DWORD n = static_cast<DWORD>(size);
    int err = 0;

    CASNTUnit tree;
    const DWORD consumed = tree.Read(data, n, &err);
    if (err == 0) {
        Check(consumed <= n);
        Visit(tree, 0);
        // Write rebuilds DER from the children, so indefinite lengths come back definite and
        // written may differ from data; the round trip is therefore checked on written, not on the
        // input.
        const IdentObj written = tree.Write(&err);
        if (err == 0) {
            CASNTUnit again;
            // The rewritten bytes must be a fixed point: read whole and written again unchanged.
            Check(again.Read(written.pbData, written.cbData, &err) == written.cbData);
            Check(err == 0);
            Check(again.Write(&err) == written);
            // The copy constructor must copy the children deeply enough to encode identically.
            CASNTUnit copy(tree);
            Check(copy.Write(&err) == written);
        }
    }

    CASNTBaseRecord record;
    if (record.Read(data, n, &err) <= n && err == 0)
        record.GetValue(&err);

    std::list<IdentObj> items;
    // Whatever the outcome, the octets reported may not exceed the input.
    const DWORD split = ASNTGetSequence(&items, data, n, &err);
    Check(split <= n);
    for (const IdentObj& item : items) {
        ASNT_ASN_STRUCT_INFO info;
        if (ASNTGetStructInfo(&info, item.pbData, item.cbData) == 0)
            ASNTGetValue(info, item.pbData, item.cbData, &err);
    }
    // err holds the status of the last call that set it, so a failed value conversion of any
    // listed item can skip the rewrap.
    if (err == 0 && !items.empty()) {
        // Wrapping the items in a SEQUENCE and splitting it again must give the same encodings in
        // the same order.
        const IdentObj wrapped = ASNTPutSequence(items, ASNT_TAG_SEQUENCE, &err);
        std::list<IdentObj> back;
        if (err == 0) {
            ASNTGetSequence(&back, wrapped.pbData, wrapped.cbData, &err);
            Check(err == 0 && back == items);
        }
    }
    // Clears items before listing; its status is not checked, only that it runs on the input.
    ASNTGetItems(&items, data, n);

    CASNTIdData id;
    if (id.ReadData(data, n, &err) <= n && err == 0) {
        const IdentObj der = id.WriteData(&err);
        if (err == 0) {
            CASNTIdData back;
            back.ReadData(der.pbData, der.cbData, &err);
            Check(err == 0 && back == id);
        }
    }

    // Both forms are measured over the whole input; the count must stay within size even when the
    // content never closes.
    Check(ASNTGetIndefiniteLength(data, n, true, &err) <= n);
    Check(ASNTGetIndefiniteLength(data, n, false, &err) <= n);

    ASNT_ASN_STRUCT_INFO info;
    if (ASNTGetStructInfo(&info, data, n) == 0) {
        const IdentObj value = ASNTGetValue(info, data, n, &err);
        if (err == 0 && info.bClass == ASNT_CLASS_UNIVERSAL &&
            info.dwTag == ASNT_TAG_OBJECT_IDENTIFIER) {
            // Whatever decodes as an object identifier encodes again to the same text.
            const IdentObj der = ASNTPutValue(info, value.pbData, value.cbData);
            // ASNTPutValue gives an empty result when the text cannot be converted, so only a
            // non-empty encoding is checked.
            if (der.cbData) {
                ASNT_ASN_STRUCT_INFO back;
                Check(ASNTGetStructInfo(&back, der.pbData, der.cbData) == 0);
                Check(ASNTGetValue(back, der.pbData, der.cbData, &err) == value && err == 0);
            }
        }
    }

    // The whole input is read as a PrivateKeyUsagePeriod; passing err makes failures go to err
    // instead of raising.
    const IdentObj whole(data, n);
    Implicit::GetPrivateKeyUsageTime(whole, true, &err);
    Implicit::GetPrivateKeyUsageTime(whole, false, &err);
    return 0;
}
