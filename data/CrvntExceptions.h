#pragma once
// The program's own exception classes. Every one carries a complete, user-readable message and a
// short title (a caption for the exception; the tool's own message boxes show the message only).
//
// Class                              Parent                       Title
// ECrvntException                    std::runtime_error           ""
// EReportTypeErrorException          ECrvntException              ""
// EDatabaseValidateException         ECrvntException              ""
// EItemsFrequencyMaxValueException   EDatabaseValidateException   "Frequency maximum value"
// EItemsFrequencyMinValueException   EDatabaseValidateException   "Frequency minimum value"
// EDiscountMaxValueException         EDatabaseValidateException   "Discount maximum value"
// EJobHoursPerDayMaxValueException   EDatabaseValidateException   "Hours Per Day maximum value"
// EJobHoursPerDayMinValueException   EDatabaseValidateException   "Hours Per Day minimum value"
// EDefaultWasteMaxValueException     EDatabaseValidateException   "Default Waste maximum value"
// ERateMaxValueException             EDatabaseValidateException   "Rate maximum value"
// EDBRepairLockException             ECrvntException              "Database access problem"
//
// The message of EDatabaseValidateException and its descendants is the text followed by CR LF and
// "Press Escape to cancel."; the others carry the text itself. Messages are Windows-1252 engine texts
// like every other text of the program.

#include <stdexcept>
#include <string>

namespace crvnt {

class ECrvntException : public std::runtime_error {
public:
    explicit ECrvntException(const std::string& text);

    const std::string& Title() const { return FTitle; }
    std::string Message() const { return what(); }

protected:
    std::string FTitle;
};

class EReportTypeErrorException : public ECrvntException {
public:
    explicit EReportTypeErrorException(const std::string& text);
};

// A field value the data modules refuse; the message tells the user how to back out of the edit.
class EDatabaseValidateException : public ECrvntException {
public:
    explicit EDatabaseValidateException(const std::string& text);
};

class EItemsFrequencyMaxValueException : public EDatabaseValidateException {
public:
    explicit EItemsFrequencyMaxValueException(const std::string& text);
};

class EItemsFrequencyMinValueException : public EDatabaseValidateException {
public:
    explicit EItemsFrequencyMinValueException(const std::string& text);
};

class EDiscountMaxValueException : public EDatabaseValidateException {
public:
    explicit EDiscountMaxValueException(const std::string& text);
};

class EJobHoursPerDayMaxValueException : public EDatabaseValidateException {
public:
    explicit EJobHoursPerDayMaxValueException(const std::string& text);
};

class EJobHoursPerDayMinValueException : public EDatabaseValidateException {
public:
    explicit EJobHoursPerDayMinValueException(const std::string& text);
};

class EDefaultWasteMaxValueException : public EDatabaseValidateException {
public:
    explicit EDefaultWasteMaxValueException(const std::string& text);
};

class ERateMaxValueException : public EDatabaseValidateException {
public:
    explicit ERateMaxValueException(const std::string& text);
};

// A check run that cannot lock the database it is to check.
class EDBRepairLockException : public ECrvntException {
public:
    explicit EDBRepairLockException(const std::string& text);
};

} // namespace crvnt
