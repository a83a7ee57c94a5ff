#pragma once
// A field of an open table component's current record buffer, as the dataset layer hands it out.

#include "engine/table/DatasetTypes.h"

#include <cstdint>
#include <string>

namespace crvnt {

// One field of the open table's current record buffer.
class TEngineField {
public:
    virtual ~TEngineField() = default;
    virtual const std::string& FieldName() const = 0;
    virtual uint8_t DataType() const = 0;
    virtual uint8_t SubType() const = 0;
    virtual int Size() const = 0; // declared length for strings, else 0

    virtual bool IsNull() const = 0;
    virtual void Clear() = 0; // sets null (table must be in edit or insert state)

    virtual int64_t AsInteger() const = 0; // null reads as 0
    virtual double AsFloat() const = 0;
    virtual double AsCurrency() const { return AsFloat(); }
    virtual bool AsBoolean() const = 0;
    virtual std::string AsString() const = 0; // memo BLOBs read their whole text
    virtual double AsDateTime() const = 0;    // days since 1899-12-30, fraction = time of day
    virtual std::string AsBlob() const = 0;   // raw BLOB bytes (decompressed)
    virtual TEngineValue Value() const = 0;

    virtual void SetInteger(int64_t v) = 0;
    virtual void SetFloat(double v) = 0;
    virtual void SetCurrency(double v) { SetFloat(v); }
    virtual void SetBoolean(bool v) = 0;
    virtual void SetString(const std::string& v) = 0;
    virtual void SetDateTime(double v) = 0;
    virtual void SetBlob(const std::string& bytes) = 0;
    virtual void SetValue(const TEngineValue& v) = 0;
};

} // namespace crvnt
