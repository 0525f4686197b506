"""The join of orders against users (row join), from the join benchmark's
generator: a user for every ten orders, as many users as orders, and a
thousand users for all the orders."""
import os

from . import Shape

# An order takes about 45 bytes of the file and a user about 30.
ORDER, USER = 45, 30


def orders_users(users_an_order=None, users=None):
    def make(path, nbytes, seed):
        import joins_bench
        per = ORDER + USER * (users_an_order or 0)
        orders = max(1, round((nbytes - USER * (users or 0)) / per))
        joins_bench.generate(path, orders, users or max(1, round(orders * users_an_order)), seed=seed)
        return os.path.getsize(path)
    return make


SHAPES = [
    Shape("join", "users-a-tenth", orders_users(users_an_order=0.1)),
    Shape("join", "users-as-many", orders_users(users_an_order=1.0)),
    Shape("join", "users-1000", orders_users(users=1000)),
]
