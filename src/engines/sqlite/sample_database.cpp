/*
 * Holds the two SQL scripts of the built-in sample as raw string literals. The schema script
 * creates six tables linked by foreign keys that name their referenced columns, five explicit
 * indexes and a view, track_catalog, that left-joins tracks to albums, artists and genres, so a
 * track without an album or genre still appears with NULLs in those columns. The UNIQUE
 * constraints on genres.name and customers.email make SQLite create automatic indexes, which the
 * catalog reader leaves out because of their sqlite_autoindex prefix. Declared types such as DATE,
 * DATETIME, BOOLEAN and NUMERIC(10,2) only set SQLite column affinities; the declared text is what
 * the catalog shows as each column's type, and each INTEGER PRIMARY KEY column is the table's
 * rowid.
 */
#include "engines/sqlite/sample_database.h"

namespace dbc::engines::sqlite {

// clang-format off
const std::string_view kSampleSchemaScript = R"sql(
CREATE TABLE artists (
    artist_id   INTEGER PRIMARY KEY,
    name        TEXT NOT NULL,
    country     TEXT,
    founded     INTEGER
);

CREATE TABLE albums (
    album_id    INTEGER PRIMARY KEY,
    title       TEXT NOT NULL,
    artist_id   INTEGER NOT NULL REFERENCES artists(artist_id),
    release_date DATE,
    rating      REAL
);

CREATE TABLE genres (
    genre_id    INTEGER PRIMARY KEY,
    name        TEXT NOT NULL UNIQUE
);

CREATE TABLE tracks (
    track_id    INTEGER PRIMARY KEY,
    name        TEXT NOT NULL,
    album_id    INTEGER REFERENCES albums(album_id),
    genre_id    INTEGER REFERENCES genres(genre_id),
    duration_ms INTEGER NOT NULL,
    unit_price  NUMERIC(10,2) NOT NULL DEFAULT 0.99,
    explicit    BOOLEAN NOT NULL DEFAULT 0,
    composer    TEXT
);

CREATE TABLE customers (
    customer_id INTEGER PRIMARY KEY,
    first_name  TEXT NOT NULL,
    last_name   TEXT NOT NULL,
    email       TEXT NOT NULL UNIQUE,
    city        TEXT,
    country     TEXT,
    signup_at   DATETIME
);

CREATE TABLE invoices (
    invoice_id  INTEGER PRIMARY KEY,
    customer_id INTEGER NOT NULL REFERENCES customers(customer_id),
    invoice_date DATETIME NOT NULL,
    total       NUMERIC(10,2) NOT NULL
);

CREATE INDEX idx_albums_artist ON albums(artist_id);
CREATE INDEX idx_tracks_album ON tracks(album_id);
CREATE INDEX idx_tracks_genre ON tracks(genre_id);
CREATE INDEX idx_invoices_customer ON invoices(customer_id);
CREATE INDEX idx_customers_country ON customers(country);

CREATE VIEW track_catalog AS
SELECT t.track_id,
       t.name        AS track,
       ar.name       AS artist,
       al.title      AS album,
       g.name        AS genre,
       t.unit_price
FROM tracks t
LEFT JOIN albums al ON al.album_id = t.album_id
LEFT JOIN artists ar ON ar.artist_id = al.artist_id
LEFT JOIN genres g ON g.genre_id = t.genre_id;
)sql";

// Rows go in parent-first (genres and artists, then albums and tracks, then customers and
// invoices), so every foreign key value already names an existing row. The data gives 6 genres, 7
// artists, 8 albums, 15 tracks, 6 customers and 7 invoices, which is what a row count shows. It
// also holds NULLs in several nullable columns (a country, a rating, composers, a city, a signup
// time), a non-ASCII letter in one album title, a customer with no invoices, and dates written as
// text, which keep TEXT storage under NUMERIC affinity because they do not read as numbers.
const std::string_view kSampleDataScript = R"sql(
INSERT INTO genres (genre_id, name) VALUES (1, 'Rock'), (2, 'Jazz'), (3, 'Electronic'), (4, 'Folk'), (5, 'Hip-Hop'), (6, 'Classical');

INSERT INTO artists (artist_id, name, country, founded) VALUES
    (1, 'The Copper Kettles', 'GB', 1994),
    (2, 'Lumen Drift', 'DE', 2008),
    (3, 'Marigold Avenue', 'US', 1987),
    (4, 'Nadia Ferrowood', 'CA', 2012),
    (5, 'Quiet Harbour Trio', 'NO', 1976),
    (6, 'Static Meadow', NULL, 2019),
    (7, 'Orrin Vale Ensemble', 'AT', 2001);

INSERT INTO albums (album_id, title, artist_id, release_date, rating) VALUES
    (1, 'Rust and Rain', 1, '1996-04-15', 4.6),
    (2, 'Paper Satellites', 2, '2010-09-03', 4.0),
    (3, 'Southbound Porch', 3, '1989-06-21', 3.8),
    (4, 'Glass Orchard', 4, '2015-02-27', 4.2),
    (5, 'Tides of Vardø', 5, '1979-11-09', NULL),
    (6, 'Low Signal', 6, '2021-07-30', 3.5),
    (7, 'Four Winter Pieces', 7, '2004-01-12', 4.8),
    (8, 'Copper Sky', 1, '2001-10-05', 3.9);

INSERT INTO tracks (track_id, name, album_id, genre_id, duration_ms, unit_price, explicit, composer) VALUES
    (1, 'Kettle Drum Morning', 1, 1, 245000, 0.99, 0, 'P. Haddow'),
    (2, 'Rain on Tin', 1, 1, 198000, 0.99, 0, 'P. Haddow'),
    (3, 'Orbit Paper', 2, 3, 312000, 1.29, 0, 'K. Lindqvist'),
    (4, 'Static Bloom', 2, 3, 276500, 1.29, 1, NULL),
    (5, 'Porch Light Blues', 3, 2, 389000, 0.79, 0, 'D. Merriweather'),
    (6, 'Cedar Street', 3, 4, 221000, 0.79, 0, NULL),
    (7, 'Orchard Glass', 4, 4, 263000, 0.99, 0, 'N. Ferrowood'),
    (8, 'Harbour Lights', 5, 6, 540000, 1.49, 0, 'S. Aalberg'),
    (9, 'Low Tide Fugue', 5, 6, 600000, 1.49, 0, 'S. Aalberg'),
    (10, 'Signal Loss', 6, 5, 201000, 0.99, 1, NULL),
    (11, 'Meadow Dust', 6, 3, 233000, 0.99, 0, 'T. Okafor'),
    (12, 'First Frost', 7, 6, 415000, 1.29, 0, 'O. Vale'),
    (13, 'Thaw', 7, 6, 377000, 1.29, 0, 'O. Vale'),
    (14, 'Copper Sky', 8, 1, 254000, 0.99, 0, NULL),
    (15, 'Late Train Home', 8, 2, 298000, 0.99, 0, 'P. Haddow');

INSERT INTO customers (customer_id, first_name, last_name, email, city, country, signup_at) VALUES
    (1, 'Ilse', 'Marwick', 'ilse.marwick@example.com', 'Leeds', 'GB', '2021-03-14 09:12:45'),
    (2, 'Tomasz', 'Wrenfield', 'tomasz.wrenfield@example.com', 'Gdansk', 'PL', '2021-07-02 18:40:03'),
    (3, 'Aiko', 'Brandt', 'aiko.brandt@example.com', NULL, 'JP', '2022-01-19 12:05:30'),
    (4, 'Rafael', 'Osterby', 'rafael.osterby@example.com', 'Porto', 'PT', NULL),
    (5, 'Maeve', 'Calder', 'maeve.calder@example.com', 'Galway', 'IE', '2022-11-08 07:55:12'),
    (6, 'Jonas', 'Pellworm', 'jonas.pellworm@example.com', 'Aarhus', 'DK', '2023-05-27 21:30:00');

INSERT INTO invoices (invoice_id, customer_id, invoice_date, total) VALUES
    (1, 1, '2021-03-15 10:00:00', 1.98),
    (2, 1, '2021-09-01 14:22:10', 3.87),
    (3, 2, '2021-07-03 08:15:44', 0.99),
    (4, 2, '2022-02-11 19:48:02', 4.47),
    (5, 3, '2022-01-20 11:31:27', 2.58),
    (6, 4, '2022-06-05 16:09:51', 0.79),
    (7, 5, '2022-11-09 09:03:38', 2.97);
)sql";
// clang-format on

}  // namespace dbc::engines::sqlite
