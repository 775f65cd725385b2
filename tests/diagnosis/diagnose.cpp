// Runs the connection diagnosis once and prints its answer as one JSON line.
//
//   qel_diagnose <health address> [<trusted certificate (PEM file)> <its host>]
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "src/diagnosis/connection_diagnosis.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::cerr << "usage: qel_diagnose <health address> [<pem> <host>]\n";
    return 2;
  }
  qel::app::DiagnosisRequest request;
  request.health_url = argv[1];
  if (argc == 4) {
    std::ifstream pem{std::string(argv[2])};
    request.extra_trust_pem = {std::istreambuf_iterator<char>(pem), {}};
    request.extra_trust_host = argv[3];
  }
  request.budget = std::chrono::milliseconds(3000);
  std::cout << qel::app::to_json(qel::app::diagnose_connection(request)).dump() << "\n";
  return 0;
}
