"""100,000 Signature Version 4 signings: botocore's SigV4Auth.add_auth on a
CloudWatch Logs call, beside the C++ signer's benchmark (bench_sign_bench,
built with -DVESKO_BENCH=ON) on the same call. One run each.

    python3 bench/aws_sign_bench.py [--count 100000] [--bench build/bench/lib/vesko-aws/bench_sign_bench]
"""

import argparse
import datetime
import json
import pathlib
import subprocess
import time
from unittest import mock

import botocore.auth
from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def botocore_seconds(count):
    creds = Credentials("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "session-token")
    body = b'{"logGroupName":"/aws/lambda/f","startTime":1,"limit":10000}'
    fixed = datetime.datetime(2026, 3, 4, 5, 6, 7, tzinfo=datetime.timezone.utc)
    auth = SigV4Auth(creds, "logs", "us-west-2")
    with mock.patch.object(botocore.auth, "get_current_datetime", return_value=fixed):
        t0 = time.perf_counter()
        for _ in range(count):
            request = AWSRequest(method="POST", url="https://logs.us-west-2.amazonaws.com/", data=body,
                                 headers={"Content-Type": "application/x-amz-json-1.1",
                                          "X-Amz-Target": "Logs_20140328.FilterLogEvents"})
            auth.add_auth(request)
        return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=100000)
    ap.add_argument("--bench", default="build/bench/lib/vesko-aws/bench_sign_bench")
    args = ap.parse_args()
    boto = botocore_seconds(args.count)
    print(f"botocore SigV4Auth.add_auth x{args.count}: {boto:.3f} s")
    if pathlib.Path(args.bench).exists():
        out = subprocess.run([args.bench, "--benchmark_filter=BM_SignLogsCall", "--benchmark_format=json"],
                             capture_output=True, text=True, check=True).stdout
        run = json.loads(out)["benchmarks"][0]
        ns = run["real_time"] if run["time_unit"] == "ns" else run["real_time"] * 1000
        ours = ns * args.count / 1e9
        print(f"vesko sign_request x{args.count}: {ours:.3f} s; vesko/botocore = {ours / boto:.4f}")


if __name__ == "__main__":
    main()
