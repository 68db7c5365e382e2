/*
 * Stores the trivia as a constexpr array of FilmFact entries, each with a text, a film title and a
 * release year, and exposes it read-only through filmFacts(). The entries are string literals, so
 * every string_view points at static storage and outlives any copy of a FilmFact. The array order
 * is not the display order, because the rotator shuffles the whole table into cycles. Each text's
 * word count, split at spaces and line breaks, sets how long it stays up through
 * factDisplaySeconds, so a longer text shows longer, up to 19.5 s.
 */
#include "ui/core/film_facts.h"

namespace brontel::ui {

namespace {

// Each one checkable in the usual film histories and award records.
constexpr FilmFact kFacts[] = {
    {"The lightsaber hum was built from the idle whirr of an old film projector motor and the "
     "buzz of a television set picked up by a microphone.",
     "Star Wars", 1977},
    {"The blaster shots were recorded by striking a taut guy wire of a radio tower with a "
     "hammer.",
     "Star Wars", 1977},
    {"Chewbacca's voice was assembled mostly from recordings of bears, with walrus and other "
     "animal sounds mixed in.",
     "Star Wars", 1977},
    {"R2-D2's voice mixes sound designer Ben Burtt's own baby-like vocal noises with tones from "
     "an ARP 2600 synthesizer.",
     "Star Wars", 1977},
    {"The sound of the giant rolling boulder came from a small car coasting down a gravel slope "
     "with its engine off.",
     "Raiders of the Lost Ark", 1981},
    {"Much of E.T.'s voice came from Pat Welsh, an elderly woman whose husky voice was blended "
     "with other performers and animal sounds.",
     "E.T. the Extra-Terrestrial", 1982},
    {"Ben Burtt both designed the film's sounds and performed the voice of its robot hero.",
     "WALL-E", 2008},
    {"The T. rex roar combines recordings of a baby elephant, a tiger and an alligator.",
     "Jurassic Park", 1993},
    {"Some of the velociraptors' barks and calls were made from recordings of tortoises "
     "mating.",
     "Jurassic Park", 1993},
    {"It was the first film released with DTS digital sound, played from CD-ROMs kept in sync "
     "with a time code printed on the film.",
     "Jurassic Park", 1993},
    {"It was the first feature released with Dolby Digital sound printed on the film.",
     "Batman Returns", 1992},
    {"It was the first film released in Sony's SDDS eight-channel digital sound format.",
     "Last Action Hero", 1993},
    {"The first feature-length film with synchronized spoken and sung sequences used "
     "Vitaphone, with the sound on discs played alongside the projector.",
     "The Jazz Singer", 1927},
    {"It was the first feature released with a synchronized Vitaphone score and sound effects, "
     "though it has no spoken dialogue.",
     "Don Juan", 1926},
    {"Disney and RCA developed Fantasound for it, an early multichannel system that moved the "
     "music around the theatre.",
     "Fantasia", 1940},
    {"Walter Murch is generally cited as the first person credited as a film's \"sound "
     "designer\", for this film.",
     "Apocalypse Now", 1979},
    {"Bernard Herrmann wrote the whole score for a string orchestra only.", "Psycho", 1960},
    {"Hitchcock first wanted the shower scene to play without music; he kept Herrmann's "
     "shrieking strings once he heard them.",
     "Psycho", 1960},
    {"The shark theme is built on two alternating notes, E and F, played low and getting "
     "faster.",
     "Jaws", 1975},
    {"The mechanical shark broke down so often that much of its presence is suggested by John "
     "Williams's music instead of shown.",
     "Jaws", 1975},
    {"Kubrick dropped Alex North's commissioned score and used existing recordings instead, "
     "opening with Richard Strauss's \"Also sprach Zarathustra\".",
     "2001: A Space Odyssey", 1968},
    {"The space station docking is set to Johann Strauss II's waltz \"The Blue Danube\".",
     "2001: A Space Odyssey", 1968},
    {"Its soundtrack features choral and orchestral works by György Ligeti, including "
     "\"Atmosphères\" and \"Lux Aeterna\".",
     "2001: A Space Odyssey", 1968},
    {"The candlelit interiors were shot with Zeiss 50 mm f/0.7 lenses originally made for "
     "NASA.",
     "Barry Lyndon", 1975},
    {"It was shot in Super Panavision 70, and Maurice Jarre won the Academy Award for its "
     "score.",
     "Lawrence of Arabia", 1962},
    {"Ennio Morricone's main theme imitates the howl of a coyote.",
     "The Good, the Bad and the Ugly", 1966},
    {"Morricone's music was written before filming, and Sergio Leone played it on set so that "
     "the actors moved to it.",
     "Once Upon a Time in the West", 1968},
    {"Vangelis won the Academy Award for Best Original Score with a largely synthesized score.",
     "Chariots of Fire", 1981},
    {"Vangelis performed much of the score on a Yamaha CS-80 synthesizer.", "Blade Runner", 1982},
    {"The entire score is played by Anton Karas on a single zither.", "The Third Man", 1949},
    {"Cinematographer Gregg Toland used deep focus so that near and far planes of a shot stay "
     "sharp together.",
     "Citizen Kane", 1941},
    {"The dizzying stairwell shots use a zoom in while the camera tracks back, a technique "
     "since known as the dolly zoom.",
     "Vertigo", 1958},
    {"In a film about dubbing voices in early talkies, Debbie Reynolds's singing in \"Would "
     "You?\" was itself dubbed by Betty Noyes.",
     "Singin' in the Rain", 1952},
    {"\"Over the Rainbow\" won the Academy Award for Best Original Song.", "The Wizard of Oz",
     1939},
    {"Parts of Jerry Goldsmith's score were replaced in the final cut, including with music "
     "from his own earlier score for Freud.",
     "Alien", 1979},
    {"The opening theme of Mike Oldfield's \"Tubular Bells\" became famous through its use in "
     "the film.",
     "The Exorcist", 1973},
    {"John Carpenter composed the score himself; the main theme is in 5/4 time.", "Halloween",
     1978},
    {"Steadicam inventor Garrett Brown operated the camera that follows Danny's tricycle "
     "through the hotel corridors.",
     "The Shining", 1980},
    {"The opening title music is by Wendy Carlos and Rachel Elkind, based on the Dies Irae "
     "chant.",
     "The Shining", 1980},
    {"The run up the steps of the Philadelphia Museum of Art was one of the first uses of the "
     "Steadicam.",
     "Rocky", 1976},
    {"It was the first feature film to use the Steadicam.", "Bound for Glory", 1976},
    {"The whole film is one continuous Steadicam take of about ninety minutes through the "
     "Hermitage Museum in Saint Petersburg.",
     "Russian Ark", 2002},
    {"Hitchcock shot it in long takes of up to about ten minutes, the length of a film "
     "magazine, hiding most cuts.",
     "Rope", 1948},
    {"It opens with a crane shot of more than three minutes that follows a car carrying a time "
     "bomb.",
     "Touch of Evil", 1958},
    {"The entrance to the Copacabana club is one Steadicam shot through a side door, the "
     "corridors and the kitchen.",
     "Goodfellas", 1990},
    {"Nino Rota's score was withdrawn from the Oscar race when it emerged that its love theme "
     "reused a melody from his earlier film Fortunella.",
     "The Godfather", 1972},
    {"Nino Rota and Carmine Coppola shared the Academy Award for the score.",
     "The Godfather Part II", 1974},
    {"Instead of an original score, the film uses existing rock songs such as Steppenwolf's "
     "\"Born to Be Wild\".",
     "Easy Rider", 1969},
    {"Its songs are by Simon & Garfunkel, including \"Mrs. Robinson\".", "The Graduate", 1967},
    {"Walter Murch re-recorded the rock 'n' roll songs played through speakers in real "
     "spaces, so they sound like car radios on the street.",
     "American Graffiti", 1973},
    {"A film about a surveillance sound expert, with sound montage by Walter Murch, it won the "
     "Palme d'Or at Cannes.",
     "The Conversation", 1974},
    {"Walter Murch won Academy Awards for both film editing and sound for the same film.",
     "The English Patient", 1996},
    {"The Omaha Beach landing was shot with narrowed shutter angles for a staccato look and "
     "with desaturated colour.",
     "Saving Private Ryan", 1998},
    {"It was the first entirely computer-animated feature film; Randy Newman wrote its songs, "
     "including \"You've Got a Friend in Me\".",
     "Toy Story", 1995},
    {"The wordless vocals in James Horner's score are sung by Norwegian singer Sissel "
     "Kyrkjebø.",
     "Titanic", 1997},
    {"A nearly full-scale replica of the ship was built in a seaside tank in Rosarito, "
     "Mexico.",
     "Titanic", 1997},
    {"Howard Shore won the Academy Award for the score.",
     "The Lord of the Rings: The Fellowship of the Ring", 2001},
    {"Andy Serkis gave Gollum both his voice and his movements, through performance capture.",
     "The Lord of the Rings: The Two Towers", 2002},
    {"It won all eleven Academy Awards it was nominated for, including score, song and sound "
     "mixing.",
     "The Lord of the Rings: The Return of the King", 2003},
    {"It won six Academy Awards, among them both sound editing and sound mixing.",
     "Mad Max: Fury Road", 2015},
    {"The Doof Warrior's flame-throwing guitar was a real, playable instrument.",
     "Mad Max: Fury Road", 2015},
    {"Hans Zimmer's score uses the Shepard tone illusion of an endlessly rising pitch, and the "
     "ticking of Christopher Nolan's own pocket watch.",
     "Dunkirk", 2017},
    {"Hans Zimmer's score is built from a slowed-down fragment of Édith Piaf's \"Non, je ne "
     "regrette rien\".",
     "Inception", 2010},
    {"Hans Zimmer's score features the pipe organ of the Temple Church in London.", "Interstellar",
     2014},
    {"Space is silent in the film: impacts are heard only through contact and through the "
     "music. It won Oscars for score, sound editing and sound mixing.",
     "Gravity", 2013},
    {"It was the first major feature to shoot some of its sequences with IMAX cameras.",
     "The Dark Knight", 2008},
    {"Kodak made a black-and-white 65 mm IMAX film stock for its monochrome scenes.", "Oppenheimer",
     2023},
    {"Miklós Rózsa's score was one of the film's eleven Academy Awards.", "Ben-Hur", 1959},
    {"Natalie Wood's singing was dubbed by Marni Nixon.", "West Side Story", 1961},
    {"Audrey Hepburn's singing was mostly dubbed by Marni Nixon.", "My Fair Lady", 1964},
    {"During the opening helicopter shot on an Alpine meadow, the downdraft repeatedly knocked "
     "Julie Andrews over.",
     "The Sound of Music", 1965},
    {"The title came from a remark by Ringo Starr after a long day's work.", "A Hard Day's Night",
     1964},
    {"It features musical numbers by Aretha Franklin, Ray Charles, James Brown and Cab "
     "Calloway.",
     "The Blues Brothers", 1980},
    {"Much of the dialogue was improvised, including the amplifier whose dials go up to "
     "eleven.",
     "This Is Spinal Tap", 1984},
    {"Neville Marriner conducted the Academy of St Martin in the Fields for its Mozart "
     "recordings.",
     "Amadeus", 1984},
    {"The opening number was filmed on a closed freeway interchange ramp in Los Angeles and "
     "edited to look like one take.",
     "La La Land", 2016},
    {"A. R. Rahman won two Academy Awards, for the score and for the song \"Jai Ho\".",
     "Slumdog Millionaire", 2008},
    {"Gustavo Santaolalla won the Academy Award for the score, and won again the following "
     "year for Babel.",
     "Brokeback Mountain", 2005},
    {"Trent Reznor and Atticus Ross won the Academy Award for the score.", "The Social Network",
     2010},
    {"Hildur Guðnadóttir wrote music before filming, and Joaquin Phoenix improvised the "
     "bathroom dance to her cello piece.",
     "Joker", 2019},
    {"Ludwig Göransson travelled to Senegal to record with musicians including Baaba Maal for "
     "the score.",
     "Black Panther", 2018},
    {"Its sound puts the audience inside a drummer's hearing loss; it won the Academy Award "
     "for Best Sound.",
     "Sound of Metal", 2019},
    {"The family speaks in American Sign Language; Millicent Simmonds, who plays the daughter, "
     "is deaf.",
     "A Quiet Place", 2018},
    {"A nearly silent black-and-white film, it won the Academy Award for Ludovic Bource's "
     "score.",
     "The Artist", 2011},
    {"Chaplin's voice is heard on screen for the first time, singing a song of nonsense "
     "words; he also composed the melody later known as \"Smile\".",
     "Modern Times", 1936},
    {"Although sound films had arrived, Chaplin made it silent and composed its score "
     "himself.",
     "City Lights", 1931},
    {"Its miniature city shots used the Schüfftan process, combining mirrors and models with "
     "live actors.",
     "Metropolis", 1927},
    {"It has no conventional score: the bird cries were made electronically on Oskar Sala's "
     "Mixtur-Trautonium, with Bernard Herrmann as sound consultant.",
     "The Birds", 1963},
    {"Louis and Bebe Barron made its entirely electronic score, credited as \"electronic "
     "tonalities\".",
     "Forbidden Planet", 1956},
    {"Bernard Herrmann's score uses two theremins.", "The Day the Earth Stood Still", 1951},
    {"Miklós Rózsa's Oscar-winning score uses the theremin to suggest the hero's troubled "
     "mind.",
     "Spellbound", 1945},
    {"Scientists greet the visitors with a five-note musical phrase.",
     "Close Encounters of the Third Kind", 1977},
    {"Wendy Carlos composed the score, mixing synthesizers with an orchestra.", "Tron", 1982},
    {"Its \"bullet time\" shots were made with a ring of still cameras fired one after "
     "another around the actor.",
     "The Matrix", 1999},
    {"Its actors flew in real F/A-18F jets with cameras mounted in the cockpit, and it won the "
     "Academy Award for Best Sound.",
     "Top Gun: Maverick", 2022},
    {"There is no original score; Dick Dale's surf-rock \"Misirlou\" plays over the opening "
     "titles.",
     "Pulp Fiction", 1994},
    {"Its music comes from a fictional radio show, \"K-Billy's Super Sounds of the "
     "Seventies\".",
     "Reservoir Dogs", 1992},
    {"The action was cut and choreographed to its songs, which were played on set during "
     "filming.",
     "Baby Driver", 2017},
    {"It is edited to look like one continuous take, and its score is largely solo drums by "
     "Antonio Sánchez.",
     "Birdman", 2014},
    {"Presented as two continuous shots, it won Academy Awards for cinematography and sound "
     "mixing.",
     "1917", 2019},
    {"The ambush on the car is one long take, filmed with a rig that let the camera move "
     "freely inside the vehicle.",
     "Children of Men", 2006},
    {"Emmanuel Lubezki shot it with natural light only, often in the short hours around "
     "sunset.",
     "The Revenant", 2015},
    {"Much of it was shot at the \"magic hour\" of twilight, and Néstor Almendros won the "
     "Academy Award for its cinematography.",
     "Days of Heaven", 1978},
    {"It has barely any music: Carter Burwell's score lasts about sixteen minutes and is "
     "hidden under the ambient sound.",
     "No Country for Old Men", 2007},
    {"Jonny Greenwood's score was ruled ineligible for an Oscar because it reused music he had "
     "written earlier.",
     "There Will Be Blood", 2007},
    {"Ennio Morricone's score won him his first competitive Academy Award; the film was shot in "
     "Ultra Panavision 70.",
     "The Hateful Eight", 2015},
    {"\"Moon River\", by Henry Mancini and Johnny Mercer, won the Academy Award for Best "
     "Original Song.",
     "Breakfast at Tiffany's", 1961},
    {"Monty Norman wrote the James Bond theme, arranged by John Barry.", "Dr. No", 1962},
    {"Adele's title song was the first James Bond theme to win the Academy Award for Best "
     "Original Song.",
     "Skyfall", 2012},
    {"It was Bernard Herrmann's last score; he died hours after finishing its recording.",
     "Taxi Driver", 1976},
    {"Samuel Barber's \"Adagio for Strings\" recurs through the film.", "Platoon", 1986},
    {"Itzhak Perlman played the violin solos in John Williams's Oscar-winning score.",
     "Schindler's List", 1993},
    {"It ends with Vera Lynn singing \"We'll Meet Again\" over nuclear explosions.",
     "Dr. Strangelove", 1964},
    {"Wendy Carlos arranged Beethoven and other classical music for Moog synthesizer for its "
     "score.",
     "A Clockwork Orange", 1971},
    {"Max Steiner's score was one of the first full original scores of a sound film; Kong's "
     "roar was made from lion and tiger roars slowed down and reversed.",
     "King Kong", 1933},
    {"Composer Akira Ifukube made the monster's roar by rubbing a resin-coated leather glove "
     "along the strings of a double bass.",
     "Godzilla", 1954},
    {"Akira Kurosawa filmed its battle scenes with several cameras running at once.",
     "Seven Samurai", 1954},
    {"Kazuo Miyagawa pointed his camera straight into the sun through the forest canopy, "
     "something rarely done at the time.",
     "Rashomon", 1950},
    {"The weightless scenes were filmed in short bursts aboard NASA's reduced-gravity "
     "aircraft.",
     "Apollo 13", 1995},
    {"Its underwater scenes were shot in the flooded containment vessel of an unfinished "
     "nuclear power plant in South Carolina.",
     "The Abyss", 1989},
};

}  // namespace

// The span's size comes from the array's initializer, so adding or removing an entry changes it
// with no other edit. FilmFactRotator::shared() takes this span once and keeps it. The rotator's
// recent list matches facts by text alone, so two entries with identical text would count as shown
// whenever either one was.
std::span<const FilmFact> filmFacts() {
    return kFacts;
}

}  // namespace brontel::ui
