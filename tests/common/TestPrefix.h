#pragma once
// The Qt and C++ headers that most test programs include, read once into a precompiled header that the
// clang builds (the sanitizer build) reuse for every test program (tests/CMakeLists.txt). Each test still
// includes what it uses; this list only saves the parsing.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>
